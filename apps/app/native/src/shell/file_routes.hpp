#pragma once
// File routes: GET paths under "/__keyloft__/" whose file the application
// names at start-up, so a page can fetch large bytes as a stream instead of
// a base64 command answer. The shell knows no feature: a route is a path
// prefix, the command whose permission it shares, and a resolver turning
// the rest of the path into a file path or an error text. Main thread only.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace keyloft::shell {

// What a resolver answers: a file to stream, or (path empty) the error text
// the page gets as a 404 body, in the words the command would use.
struct FileTarget {
  std::filesystem::path path;
  std::string error;
};

struct FileRoute {
  std::string prefix;   // starts "/__keyloft__/" and ends "/"; the rest of the path is the name
  std::string command;  // the command whose permission and sender rules the route shares
  std::function<FileTarget(std::string_view name)> resolve;
};

// The outcome of one GET the routes claim: 200 with a file, 403 (refused
// caller) or 404 (the resolver's error) with a text.
struct FileAnswer {
  unsigned status = 404;
  std::filesystem::path path;
  std::string text;
};

}  // namespace keyloft::shell
