#include "core/json.h"

#include <cmath>
#include <iostream>
#include <limits>
#include <stdexcept>
#include <utility>

namespace tarn::core::json {

namespace {

// isspace() of the classic locale, whatever locale the process has set.
bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// One error line: the fixed text, what was found, a closing quote and a line feed, written in one
// piece so that lines from different threads do not interleave.
void report(const char* fixed, const std::string& found) {
  std::string line(fixed);
  line += found;
  line += "'\n";
  std::cerr.write(line.data(), static_cast<std::streamsize>(line.size()));
  std::cerr.flush();
}

// `text` with backspace, tab, line feed, form feed, carriage return, '"' and '\' escaped; most
// texts have none of them and come back as they are, without a copy.
bool needs_escape(char c) {
  return c == '\b' || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == '"' || c == '\\';
}

std::string escaped(std::string text) {
  bool any = false;
  for (const char c : text) any |= needs_escape(c);
  if (!any) return text;
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      default:
        out += c;
        break;
    }
  }
  return out;
}

// std::stoll for a text of '-' and digits, without the C library's locale and base handling:
// an optional '-', then the digits up to the first other character. Throws what std::stoll
// throws: std::invalid_argument when there is no digit, std::out_of_range past 64 bits.
std::int64_t to_int64(const std::string& text) {
  const bool negative = !text.empty() && text[0] == '-';
  std::size_t i = negative ? 1 : 0;
  if (i == text.size() || !is_digit(text[i])) throw std::invalid_argument("stoll");
  // Accumulate as a negative number: its range reaches one further than the positive one.
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  std::int64_t value = 0;
  for (; i < text.size() && is_digit(text[i]); ++i) {
    const int digit = text[i] - '0';
    if (value < (kMin + digit) / 10) throw std::out_of_range("stoll");
    value = value * 10 - digit;
  }
  if (negative) return value;
  if (value == kMin) throw std::out_of_range("stoll");
  return -value;
}

// The character at `offset`, or nothing at the end of the text.
std::string shown_at(const std::string& text, size_t offset) {
  return offset < text.size() ? std::string(1, text[offset]) : std::string();
}

}  // namespace

// Reads values out of one text. It counts how deep the current value is nested; an array or
// object that would pass the limit is skipped without recursion and read as Null.
class JSON::Reader {
 public:
  explicit Reader(const std::string& text) : m_text(text) {}

  JSON parse_next(size_t& offset);

 private:
  void skip_space(size_t& offset) const {
    while (offset < m_text.size() && is_space(m_text[offset])) ++offset;
  }
  bool at(size_t offset, char c) const { return offset < m_text.size() && m_text[offset] == c; }
  /// Enters the array or object at `offset`; false when it is nested too deep, after reporting
  /// it and moving `offset` past its text.
  bool enter(size_t& offset);
  /// Moves `offset` (on the "[" or "{" of a value) past the bracket that closes it, or to the end
  /// of the text. Counts brackets only outside strings; "]" and "}" both close.
  void skip_nested(size_t& offset) const;

  JSON parse_string(size_t& offset);
  /// The text of the string at `offset` (which holds its opening quote), as parse_string reads it.
  void read_string(size_t& offset, std::string& value);
  /// An object member's key as the object stores it: a string key in its escaped form (as
  /// ToString gives it), "" for any other value.
  std::string parse_key(size_t& offset);
  JSON parse_number(size_t& offset);
  JSON parse_bool(size_t& offset);
  JSON parse_null(size_t& offset);
  JSON parse_array(size_t& offset);
  JSON parse_object(size_t& offset);

  const std::string& m_text;
  int m_depth = 0;
  // Only the first too-deep value of a text is reported: a document of many such siblings would
  // otherwise write a line for each of them.
  bool m_reported_too_deep = false;
};

JSON JSON::Reader::parse_next(size_t& offset) {
  skip_space(offset);
  const char c = offset < m_text.size() ? m_text[offset] : '\0';
  if (offset < m_text.size()) {
    if (c == '"') return parse_string(offset);
    if (c == '-' || is_digit(c)) return parse_number(offset);
    if (c == '[') return parse_array(offset);
    if (c == '{') return parse_object(offset);
    if (c == 't' || c == 'f') return parse_bool(offset);
    if (c == 'n') return parse_null(offset);
  }
  report("ERROR: Parse: Unknown starting character '", shown_at(m_text, offset));
  return JSON();
}

bool JSON::Reader::enter(size_t& offset) {
  if (m_depth >= kMaxDepth) {
    if (!m_reported_too_deep) {
      report("ERROR: Parse: Nesting deeper than 1000 levels, found '", shown_at(m_text, offset));
      m_reported_too_deep = true;
    }
    skip_nested(offset);
    return false;
  }
  ++m_depth;
  return true;
}

void JSON::Reader::skip_nested(size_t& offset) const {
  const size_t size = m_text.size();
  size_t open = 0;
  bool in_string = false;
  for (; offset < size; ++offset) {
    const char c = m_text[offset];
    if (in_string) {
      if (c == '\\') {
        ++offset;  // the escaped character, a quote included, never ends the string
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      ++open;
    } else if ((c == ']' || c == '}') && --open == 0) {
      ++offset;
      return;
    }
  }
  offset = size;  // the escape of a last backslash may have stepped one past the end
}

JSON JSON::Reader::parse_string(size_t& offset) {
  std::string value;
  read_string(offset, value);
  JSON result;
  result.m_internal.string = new std::string(std::move(value));
  result.m_kind = Kind::String;
  return result;
}

std::string JSON::Reader::parse_key(size_t& offset) {
  skip_space(offset);
  if (at(offset, '"')) {
    // The common case, without a String value in between.
    std::string key;
    read_string(offset, key);
    return escaped(std::move(key));
  }
  bool ok = false;
  return parse_next(offset).ToString(ok);
}

void JSON::Reader::read_string(size_t& offset, std::string& value) {
  const size_t size = m_text.size();
  ++offset;  // the opening quote
  while (offset < size) {
    // Copy the run of plain characters in one go.
    size_t run = offset;
    while (run < size && m_text[run] != '"' && m_text[run] != '\\') ++run;
    value.append(m_text, offset, run - offset);
    offset = run;
    if (offset == size) break;
    if (m_text[offset] == '"') {
      ++offset;
      return;
    }
    // A backslash: the next character says what it stands for.
    const size_t escape_start = value.size();
    ++offset;
    if (offset == size) break;
    const char escaped = m_text[offset];
    switch (escaped) {
      case '"':
      case '\\':
      case '/':
        value += escaped;
        break;
      case 'b':
        value += '\b';
        break;
      case 'f':
        value += '\f';
        break;
      case 'n':
        value += '\n';
        break;
      case 'r':
        value += '\r';
        break;
      case 't':
        value += '\t';
        break;
      case 'u': {
        // Kept as the six characters of the escape, once the four digits are checked.
        value += "\\u";
        for (size_t k = 1; k <= 4; ++k) {
          if (offset + k == size) {
            value.resize(escape_start);
            offset = size;
            break;
          }
          const char digit = m_text[offset + k];
          if (!is_hex(digit)) {
            report("ERROR: String: Expected hex character in unicode escape, found '",
                   std::string(1, digit));
            value.clear();
            return;
          }
          value += digit;
        }
        if (offset == size) break;
        offset += 4;
        break;
      }
      default:
        value += '\\';
        break;
    }
    if (offset == size) break;
    ++offset;
  }
  // The text ended before the closing quote.
  report("ERROR: String: Expected '\"' before the end of the text, found '", std::string());
}

JSON JSON::Reader::parse_number(size_t& offset) {
  const size_t size = m_text.size();
  const size_t start = offset;
  bool floating = false;
  while (offset < size) {
    const char c = m_text[offset];
    if (c == '.') {
      floating = true;
    } else if (c != '-' && !is_digit(c)) {
      break;
    }
    ++offset;
  }
  const std::string run = m_text.substr(start, offset - start);

  bool has_exponent = false;
  std::string exponent;
  if (offset < size && (m_text[offset] == 'e' || m_text[offset] == 'E')) {
    has_exponent = true;
    ++offset;
    if (at(offset, '-')) {
      exponent += '-';
      ++offset;
    } else if (at(offset, '+')) {
      ++offset;
    }
    const size_t digits = offset;
    while (offset < size && is_digit(m_text[offset])) ++offset;
    exponent.append(m_text, digits, offset - digits);
  }

  if (offset < size) {
    const char end = m_text[offset];
    if (!is_space(end) && end != ',' && end != ']' && end != '}') {
      ++offset;
      report(has_exponent ? "ERROR: Number: Expected a number for exponent, found '"
                          : "ERROR: Number: unexpected character '",
             std::string(1, end));
      return JSON();
    }
  }

  JSON result;
  if (floating || has_exponent) {
    const double base = floating ? std::stod(run) : static_cast<double>(std::stoll(run));
    const long power = has_exponent ? std::stol(exponent) : 0;
    // pow(10, 0) is exactly 1, so skipping it changes no bit of the result.
    result.m_internal.float_value =
        power == 0 ? base : base * std::pow(10.0, static_cast<double>(power));
    result.m_kind = Kind::Float;
  } else {
    result.m_internal.int_value = to_int64(run);
    result.m_kind = Kind::Int;
  }
  return result;
}

JSON JSON::Reader::parse_bool(size_t& offset) {
  JSON result;
  if (m_text.compare(offset, 4, "true") == 0) {
    offset += 4;
    result.m_internal.bool_value = true;
  } else if (m_text.compare(offset, 5, "false") == 0) {
    offset += 5;
    result.m_internal.bool_value = false;
  } else {
    report("ERROR: Bool: Expected 'true' or 'false', found '", m_text.substr(offset, 5));
    return result;
  }
  result.m_kind = Kind::Bool;
  return result;
}

JSON JSON::Reader::parse_null(size_t& offset) {
  if (m_text.compare(offset, 4, "null") == 0) {
    offset += 4;
  } else {
    report("ERROR: Null: Expected 'null', found '", m_text.substr(offset, 4));
  }
  return JSON();
}

JSON JSON::Reader::parse_array(size_t& offset) {
  if (!enter(offset)) return JSON();
  JSON result;
  result.m_internal.list = new ArrayStorage();
  result.m_kind = Kind::Array;
  ArrayStorage& list = *result.m_internal.list;

  ++offset;  // "["
  skip_space(offset);
  if (at(offset, ']')) {
    ++offset;
    --m_depth;
    return result;
  }
  while (true) {
    list.push_back(parse_next(offset));
    skip_space(offset);
    if (at(offset, ',')) {
      ++offset;
    } else if (at(offset, ']')) {
      ++offset;
      break;
    } else {
      report("ERROR: Array: Expected ',' or ']', found '", shown_at(m_text, offset));
      list.clear();
      break;
    }
  }
  --m_depth;
  return result;
}

JSON JSON::Reader::parse_object(size_t& offset) {
  if (!enter(offset)) return JSON();
  JSON result;
  result.m_internal.map = new ObjectStorage();
  result.m_kind = Kind::Object;
  ObjectStorage& map = *result.m_internal.map;

  ++offset;  // "{"
  skip_space(offset);
  if (at(offset, '}')) {
    ++offset;
    --m_depth;
    return result;
  }
  while (true) {
    std::string key = parse_key(offset);
    skip_space(offset);
    if (!at(offset, ':')) {
      report("Error: Object: Expected colon, found '", shown_at(m_text, offset));
      break;
    }
    ++offset;
    skip_space(offset);
    JSON value = parse_next(offset);
    // Members often come in key order: the end is then the right place at once.
    map.insert_or_assign(map.end(), std::move(key), std::move(value));
    skip_space(offset);
    if (at(offset, ',')) {
      ++offset;
    } else if (at(offset, '}')) {
      ++offset;
      break;
    } else {
      report("ERROR: Object: Expected comma, found '", shown_at(m_text, offset));
      break;
    }
  }
  --m_depth;
  return result;
}

JSON::JSON() noexcept : m_kind(Kind::Null) { m_internal.int_value = 0; }

JSON::JSON(const JSON& other) : m_kind(Kind::Null) {
  m_internal.int_value = 0;
  switch (other.m_kind) {
    case Kind::Object:
      m_internal.map = new ObjectStorage(*other.m_internal.map);
      break;
    case Kind::Array:
      m_internal.list = new ArrayStorage(*other.m_internal.list);
      break;
    case Kind::String:
      m_internal.string = new std::string(*other.m_internal.string);
      break;
    default:
      m_internal = other.m_internal;
      break;
  }
  m_kind = other.m_kind;
}

JSON::JSON(JSON&& other) noexcept : m_internal(other.m_internal), m_kind(other.m_kind) {
  other.m_internal.int_value = 0;
  other.m_kind = Kind::Null;
}

JSON& JSON::operator=(const JSON& other) {
  if (this != &other) {
    // Copy first: `other` may live inside this value's own storage.
    JSON copy(other);
    *this = std::move(copy);
  }
  return *this;
}

JSON& JSON::operator=(JSON&& other) noexcept {
  if (this != &other) {
    // Detach `other` first: it may live inside this value's own storage.
    const Internal internal = other.m_internal;
    const Kind kind = other.m_kind;
    other.m_internal.int_value = 0;
    other.m_kind = Kind::Null;
    ClearInternal();
    m_internal = internal;
    m_kind = kind;
  }
  return *this;
}

JSON::~JSON() { ClearInternal(); }

void JSON::ClearInternal() noexcept {
  switch (m_kind) {
    case Kind::Object:
      delete m_internal.map;
      break;
    case Kind::Array:
      delete m_internal.list;
      break;
    case Kind::String:
      delete m_internal.string;
      break;
    default:
      break;
  }
  m_internal.int_value = 0;
  m_kind = Kind::Null;
}

JSON JSON::Load(const std::string& text) {
  Reader reader(text);
  size_t offset = 0;
  return reader.parse_next(offset);
}

std::string JSON::ToString(bool& ok) const {
  if (m_kind != Kind::String) {
    ok = false;
    return std::string();
  }
  ok = true;
  return escaped(*m_internal.string);
}

std::int64_t JSON::ToInt(bool& ok) const {
  ok = m_kind == Kind::Int;
  return ok ? m_internal.int_value : 0;
}

double JSON::ToFloat(bool& ok) const {
  ok = m_kind == Kind::Float;
  return ok ? m_internal.float_value : 0.0;
}

bool JSON::ToBool(bool& ok) const {
  ok = m_kind == Kind::Bool;
  return ok ? m_internal.bool_value : false;
}

const std::string* JSON::AsString() const {
  return m_kind == Kind::String ? m_internal.string : nullptr;
}

const JSON::ArrayStorage* JSON::AsArray() const {
  return m_kind == Kind::Array ? m_internal.list : nullptr;
}

const JSON::ObjectStorage* JSON::AsObject() const {
  return m_kind == Kind::Object ? m_internal.map : nullptr;
}

}  // namespace tarn::core::json
