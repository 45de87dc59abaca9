// A small JSON document type: one value class holding any JSON value, and a lenient reader that
// reports each syntax error as one line on standard error and carries on with a fallback value.
// A `JSON` is a plain value with no locking: distinct values may be used on distinct threads, and
// `Load` keeps no state between calls.
//
//   Load("42") -> Int 42        Load("2E-1") -> Float 0.2     Load("[1, 2,]") -> [1, 2, null]
//   Load("{\"b\":1,\"a\":2}") -> members a, b (ordered by key)   Load("tru") -> Null
//   Load("[1, <1,000 levels of [ ]>, 3]") -> [1, <999 levels of [ ] around null>, 3]
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>

namespace tarn::core::json {

class JSON {
 public:
  /// The kinds a value can hold, with their stable numeric values.
  enum class Kind : int {
    Null = 0,
    Object = 1,
    Array = 2,
    String = 3,
    Float = 4,
    Int = 5,
    Bool = 6
  };

  using ObjectStorage = std::map<std::string, JSON>;
  using ArrayStorage = std::deque<JSON>;

  /// Deepest nesting of arrays and objects that `Load` accepts.
  static constexpr int kMaxDepth = 1000;

  /// A `Null` value.
  JSON() noexcept;
  /// Deep copy: the object, array or string storage is duplicated.
  JSON(const JSON& other);
  /// Takes the storage of `other`, which becomes `Null`.
  JSON(JSON&& other) noexcept;
  /// Deep copy; assigning a value to itself (or a value it contains) is safe.
  JSON& operator=(const JSON& other);
  JSON& operator=(JSON&& other) noexcept;
  ~JSON();

  /// Reads one JSON value from the start of `text`; anything after it is ignored. Never reads past
  /// the end of `text`.
  ///
  /// Syntax errors do not fail the call: each writes one line to standard error (a fixed text,
  /// then the offending character(s) between "'", for example
  /// "ERROR: Parse: Unknown starting character 'x'") and yields a fallback value (`Null`, an empty
  /// `String`, an empty `Array` or the `Object` read so far) in place of the faulty value, and
  /// reading goes on in the enclosing array or object. At the end of the text nothing is shown
  /// between the quotes. A string cut off by the end of the text yields the characters read
  /// before it (before a cut-off escape) with the line
  /// "ERROR: String: Expected '\"' before the end of the text, found ''".
  /// An array or object nested deeper than kMaxDepth is one such error: it becomes `Null` while
  /// the enclosing array or object goes on after it, and the first one of a `Load` (only that
  /// one, however many follow) writes the line
  /// "ERROR: Parse: Nesting deeper than 1000 levels, found '[" (or "{"). Its text is skipped up to
  /// the bracket that closes it (brackets inside strings do not count; "]" and "}" both close), or
  /// to the end of the text, without being read: nothing in it is reported or converted.
  ///
  /// Throws std::invalid_argument when a number or an exponent has no digits ("-", "1e}") and
  /// std::out_of_range when a number does not fit a 64-bit integer or a double.
  static JSON Load(const std::string& text);

  /// For a `String`: sets `ok` to true and returns the text with backspace, tab, line feed, form
  /// feed, carriage return, '"' and '\' escaped as "\b", "\t", "\n", "\f", "\r", "\"" and "\\"
  /// (nothing else is escaped). For any other kind: sets `ok` to false and returns "".
  std::string ToString(bool& ok) const;

  Kind kind() const { return m_kind; }

  /// For an `Int`: sets `ok` to true and returns it; otherwise `ok` false and 0.
  std::int64_t ToInt(bool& ok) const;
  /// For a `Float`: sets `ok` to true and returns it; otherwise `ok` false and 0.
  double ToFloat(bool& ok) const;
  /// For a `Bool`: sets `ok` to true and returns it; otherwise `ok` false and false.
  bool ToBool(bool& ok) const;

  /// The stored text of a `String` (escapes other than "\u" already turned into characters),
  /// the elements of an `Array`, the members of an `Object`; null for any other kind. The
  /// pointers stay valid while this value is neither changed nor destroyed.
  const std::string* AsString() const;
  const ArrayStorage* AsArray() const;
  const ObjectStorage* AsObject() const;

 private:
  class Reader;  // the text reader, defined with `parse_next` in the implementation file

  void ClearInternal() noexcept;

  union Internal {
    ObjectStorage* map;
    ArrayStorage* list;
    std::string* string;
    double float_value;
    std::int64_t int_value;
    bool bool_value;
  };

  Internal m_internal;
  Kind m_kind;
};

}  // namespace tarn::core::json
