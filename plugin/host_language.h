// The language the host names in the "-info" block it passes on the command line.
#pragma once

#include <string>

/// The member "language" of the object "application" in `info` when `info` is a JSON object
/// holding such an object and the member is a string; otherwise "en". Never throws.
///
///   {"application":{"language":"de"}}  -> "de"
///   {"application":{"language":5}}     -> "en"
///   {}, [], "not JSON"                 -> "en"
std::string HostLanguage(const std::string& info);
