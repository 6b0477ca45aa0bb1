// A stand-in for the WebView2 runtime, for the Windows tests under wine, where no
// real runtime exists. It implements the runtime's side of the COM interfaces the
// program uses and plays the page: once the program has navigated, it fires the
// events a browser would (the page's requests, its messages, navigations, a new
// window) one at a time from the program's own message loop, and writes what came
// back as JSON lines to the file named by MK_STANDIN_REPORT:
//   {"check":"<name>","ok":true|false,"detail":"<text>"}
//
// Everything runs on the thread that created the environment, as with the real
// runtime: each step is a thread timer, so the program's message loop keeps
// turning between steps and the program may answer a message whenever it likes.
//
// The stand-in must never bring the program down: objects the program releases
// once too often are kept as empty shells and the misuse is reported, and every
// call from the wrong thread, after Close() or into a method the stand-in does not
// offer fails with a report line ("api") instead of doing anything.
// <windows.h> first: the other Windows headers build on it.
#include <windows.h>

#include <objbase.h>

#include <algorithm>
#include <atomic>
#include <coroutine>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <exception>
#include <filesystem>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/webview2/webview2_api.hpp"

namespace {

using namespace mk::webview2;

// Ends without a slash because the script path joined to it in check_page_and_script() starts with
// one.
constexpr std::wstring_view kOrigin = L"https://app.localhost";
constexpr std::wstring_view kPageUri = L"https://app.localhost/index.html";
// Given as the source of message 5, whose command must come back refused although the page's own
// address may use the same command in step "listen".
constexpr std::wstring_view kForeignUri = L"https://evil.example/page.html";
// Outside the page's origin: the program is expected to cancel a navigation to it and to mark a
// new window for it as handled.
constexpr std::wstring_view kAwayUri = L"https://example.com/";
constexpr DWORD kAnswerMs = 10000;  // for a reply, an event or an expected call
// How long a change of window state is waited for: iconic, restored, a move loop starting or
// ending. It is also the delay of the timer that breaks a move loop run inside the message
// handler.
constexpr DWORD kIconicMs = 2000;
// Wait looks at its condition at this interval, so a wait of 10000 ms makes about 1000 looks at
// most.
constexpr DWORD kPollMs = 10;

// ---------------------------------------------------------------------------
// Text

std::string utf8(std::wstring_view text) {
  // The API fails on a length of zero, so empty text is answered here. For the rest the first call
  // measures and the second fills a string of exactly that size; because the length is passed, no
  // terminator is counted or written.
  if (text.empty()) return {};
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                        nullptr, nullptr);
  return out;
}

// The way back from utf8(), with the same measure-then-fill pair of calls. Messages are put
// together as UTF-8 and go through here before the program sees them as wide text.
std::wstring wide(std::string_view text) {
  if (text.empty()) return {};
  const int size =
      ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(size), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
  return out;
}

// Eight digits with leading zeros, so E_NOTIMPL reads 0x80004001 and S_OK 0x00000000. The cast is
// there because an HRESULT is signed, and failures are negative, while the format wants an
// unsigned long.
std::string hex(HRESULT hr) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "0x%08lx", static_cast<unsigned long>(hr));
  return buffer;
}

// `text` as a JSON string, quotes included.
std::string json_string(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char buffer[8];
          std::snprintf(buffer, sizeof buffer, "\\u%04x", static_cast<unsigned>(c));
          out += buffer;
        } else {
          out += c;
        }
    }
  }
  return out + '"';
}

// ASCII only and independent of the locale, so the bytes of UTF-8 sequences stay as they are and a
// text keeps its length. attribute() and script_tags() rely on that: they search the lowered copy
// and use the offsets in the original.
char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// For header names and policy keywords, where case does not matter. A nonce is compared exactly
// instead, in blocked_by().
bool same_text_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::string lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = lower(c);
  return out;
}

// The result is a view into the caller's text and must not outlive it. Spaces and tabs go, line
// breaks stay.
std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// "*" stands for any run of characters, as in the runtime's request filters.
bool wildcard_match(std::wstring_view pattern, std::wstring_view text) {
  // Greedy matching that can go back to the latest star: star is its place in the pattern, resume
  // the end of the text it has swallowed. For "a*c" over "abcbc", a matches, the star first
  // swallows nothing, then b; c matches, but text is left over, so the star grows over "bcb" and
  // the final c ends both, which is a match.
  std::size_t p = 0, t = 0, star = std::wstring_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == L'*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p, ++t;
    } else if (star != std::wstring_view::npos) {
      // A mismatch after a star gives the star one character more and tries the rest of the
      // pattern again behind it. Where no star came before there is nothing to stretch, and the
      // match fails.
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == L'*') ++p;
  return p == pattern.size();
}

// The copy is allocated with CoTaskMemAlloc because the program frees returned strings with
// CoTaskMemFree, as COM has it. One more character is reserved for the terminator, so "ab" takes
// three wide characters. On failure *out is left alone.
HRESULT copy_out(std::wstring_view text, LPWSTR* out) {
  if (out == nullptr) return E_POINTER;
  auto* copy = static_cast<wchar_t*>(::CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  if (copy == nullptr) return E_OUTOFMEMORY;
  std::memcpy(copy, text.data(), text.size() * sizeof(wchar_t));
  copy[text.size()] = L'\0';
  *out = copy;
  return S_OK;
}

// ---------------------------------------------------------------------------
// JSON: enough to read what the program posts and to compare values.

struct Json {
  enum class Type { kNull, kBool, kNumber, kString, kArray, kObject };
  // A fresh value is a JSON null. type says which of the other members counts, and the rest keep
  // their defaults; the reader relies on this for "null" and for "false", where it has nothing
  // more to store.
  Type type = Type::kNull;
  bool boolean = false;
  double number = 0;
  std::string text;
  std::vector<std::string> keys;  // objects: the member names, parallel to items
  std::vector<Json> items;        // arrays and objects

  // Null when this is not an object or has no such member, so a caller can ask without testing the
  // type first. If a name was given twice the first one is found. The pointer leads into items and
  // holds only while items is left alone.
  const Json* get(std::string_view key) const {
    if (type != Type::kObject) return nullptr;
    for (std::size_t i = 0; i < keys.size(); ++i) {
      if (keys[i] == key) return &items[i];
    }
    return nullptr;
  }
  bool is(Type t) const { return type == t; }
};

// Objects are equal whatever the order of their members.
bool operator==(const Json& a, const Json& b) {
  if (a.type != b.type) return false;
  switch (a.type) {
    case Json::Type::kNull:
      return true;
    case Json::Type::kBool:
      return a.boolean == b.boolean;
    case Json::Type::kNumber:
      return a.number == b.number;
    case Json::Type::kString:
      return a.text == b.text;
    case Json::Type::kArray:
      return a.items == b.items;
    case Json::Type::kObject:
      // With equal sizes, each member of a is looked up in b by name, so {"a":1,"b":2} equals
      // {"b":2,"a":1}. A name b lacks ends the comparison.
      if (a.keys.size() != b.keys.size()) return false;
      for (std::size_t i = 0; i < a.keys.size(); ++i) {
        const Json* other = b.get(a.keys[i]);
        if (other == nullptr || !(a.items[i] == *other)) return false;
      }
      return true;
  }
  return false;
}

// Compact JSON for the report's details. keys and items are walked by the same index, so members
// come out in the order they were read.
std::string dump(const Json& value) {
  switch (value.type) {
    case Json::Type::kNull:
      return "null";
    case Json::Type::kBool:
      return value.boolean ? "true" : "false";
    case Json::Type::kNumber: {
      char buffer[32];
      // Whole numbers are printed without fraction or exponent, so an id read as 7 shows as 7.
      // Others get 17 significant digits, enough to give the same double when read back: 0.1 shows
      // as 0.10000000000000001.
      if (value.number == static_cast<double>(static_cast<long long>(value.number))) {
        std::snprintf(buffer, sizeof buffer, "%lld", static_cast<long long>(value.number));
      } else {
        std::snprintf(buffer, sizeof buffer, "%.17g", value.number);
      }
      return buffer;
    }
    case Json::Type::kString:
      return json_string(value.text);
    case Json::Type::kArray: {
      std::string out = "[";
      for (std::size_t i = 0; i < value.items.size(); ++i) {
        if (i > 0) out += ',';
        out += dump(value.items[i]);
      }
      return out + ']';
    }
    case Json::Type::kObject: {
      std::string out = "{";
      for (std::size_t i = 0; i < value.items.size(); ++i) {
        if (i > 0) out += ',';
        out += json_string(value.keys[i]) + ':' + dump(value.items[i]);
      }
      return out + '}';
    }
  }
  return "null";
}

class JsonReader {
 public:
  // A recursive-descent reader: at_ moves through the text and each helper leaves it just behind
  // what it consumed, so the next can start there. A helper returns false at the first error, and
  // its callers pass that up to read(). The text is only viewed, so it has to outlive the reader.
  explicit JsonReader(std::string_view text) : text_(text) {}

  std::optional<Json> read() {
    Json out;
    // A message is one value and nothing else. For "1 2" the value ends at offset 1, space() moves
    // on to 2, and as the text is 3 long nothing is returned.
    if (!value(out, 0)) return std::nullopt;
    space();
    if (at_ != text_.size()) return std::nullopt;
    return out;
  }

 private:
  // Deeper than anything the program sends; it keeps a hostile message off the stack's end.
  static constexpr int kMaxDepth = 64;

  void space() {
    while (at_ < text_.size() &&
           (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r')) {
      ++at_;
    }
  }
  // Moves on only when the whole word is there, so after a miss the next candidate is tried at the
  // same place. Letters that follow, as in "truex", are caught by the caller, which finds x where
  // a comma, a closing bracket or the end is due.
  bool word(std::string_view w) {
    if (text_.substr(at_, w.size()) != w) return false;
    at_ += w.size();
    return true;
  }
  bool value(Json& out, int depth) {
    // The outermost value has depth 0 and each array or object adds 1. So 65 arrays inside one
    // another are read, while the 66th would have depth 65 and is turned down before its bracket
    // is looked at.
    if (depth > kMaxDepth) return false;
    space();
    if (at_ >= text_.size()) return false;
    const char c = text_[at_];
    if (c == '{') return object(out, depth);
    if (c == '[') return array(out, depth);
    if (c == '"') {
      out.type = Json::Type::kString;
      return string(out.text);
    }
    if (word("true")) {
      out.type = Json::Type::kBool;
      out.boolean = true;
      return true;
    }
    if (word("false")) {
      out.type = Json::Type::kBool;
      return true;
    }
    // Nothing to store: out comes in fresh from each caller and is a null already.
    if (word("null")) return true;
    // What is left must be a number. number() fails on a character that cannot begin one, which
    // also makes it the place where stray text is turned down.
    return number(out);
  }
  // Called with at_ on the opening brace. The empty object is settled first; after that each round
  // demands a member, so in {"a":1,} the round after the comma finds the brace where a quote is
  // due and fails.
  bool object(Json& out, int depth) {
    out.type = Json::Type::kObject;
    ++at_;
    space();
    if (at_ < text_.size() && text_[at_] == '}') return ++at_, true;
    for (;;) {
      space();
      std::string key;
      if (at_ >= text_.size() || text_[at_] != '"' || !string(key)) return false;
      space();
      if (at_ >= text_.size() || text_[at_++] != ':') return false;
      Json member;
      if (!value(member, depth + 1)) return false;
      // Name and value are stored together, and only once the value has been read, which keeps
      // keys and items the same length for get(), dump() and the comparison.
      out.keys.push_back(std::move(key));
      out.items.push_back(std::move(member));
      space();
      if (at_ >= text_.size()) return false;
      if (text_[at_] == '}') return ++at_, true;
      if (text_[at_++] != ',') return false;
    }
  }
  // The same walk as object() without the names. In [1,] the round after the comma asks value()
  // for an item; the closing bracket ends up in number(), which fails.
  bool array(Json& out, int depth) {
    out.type = Json::Type::kArray;
    ++at_;
    space();
    if (at_ < text_.size() && text_[at_] == ']') return ++at_, true;
    for (;;) {
      Json item;
      if (!value(item, depth + 1)) return false;
      out.items.push_back(std::move(item));
      space();
      if (at_ >= text_.size()) return false;
      if (text_[at_] == ']') return ++at_, true;
      if (text_[at_++] != ',') return false;
    }
  }
  // Takes four hex digits, the highest first: 00e9 goes through 0, 0, 0xe and 0xe9. With fewer
  // than four characters left nothing is consumed, but a bad digit fails with at_ already moved,
  // so a caller that wants to go on must have kept its own place.
  bool hex4(unsigned& out) {
    if (at_ + 4 > text_.size()) return false;
    out = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = text_[at_++];
      out <<= 4;
      if (c >= '0' && c <= '9') {
        out |= static_cast<unsigned>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        out |= static_cast<unsigned>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        out |= static_cast<unsigned>(c - 'A' + 10);
      } else {
        return false;
      }
    }
    return true;
  }
  // Writes one to four bytes depending on the size of the code point: six bits go into each byte
  // after the first, the rest into the first one. U+00E9 takes two: 0xc0 | 3 gives 0xc3 and 0x80 |
  // 0x29 gives 0xa9.
  static void append_utf8(std::string& out, unsigned code) {
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      out += static_cast<char>(0xc0 | (code >> 6));
      out += static_cast<char>(0x80 | (code & 0x3f));
    } else if (code < 0x10000) {
      out += static_cast<char>(0xe0 | (code >> 12));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
      out += static_cast<char>(0x80 | (code & 0x3f));
    } else {
      out += static_cast<char>(0xf0 | (code >> 18));
      out += static_cast<char>(0x80 | ((code >> 12) & 0x3f));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3f));
      out += static_cast<char>(0x80 | (code & 0x3f));
    }
  }
  // at_ is on the opening quote at the call and behind the closing one on success. Raw control
  // characters are refused, as JSON wants them escaped, and so is text that ends before its
  // closing quote. Bytes of 0x80 and up are copied as they come.
  bool string(std::string& out) {
    ++at_;
    while (at_ < text_.size()) {
      const char c = text_[at_++];
      if (c == '"') return true;
      if (static_cast<unsigned char>(c) < 0x20) return false;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (at_ >= text_.size()) return false;
      const char e = text_[at_++];
      switch (e) {
        case '"':
        case '\\':
        case '/':
          out += e;
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          unsigned code = 0;
          if (!hex4(code)) return false;
          if (code >= 0xd800 && code < 0xdc00 && text_.substr(at_, 2) == "\\u") {
            const std::size_t back = at_;
            at_ += 2;
            unsigned low = 0;
            if (hex4(low) && low >= 0xdc00 && low < 0xe000) {
              code = 0x10000 + ((code - 0xd800) << 10) + (low - 0xdc00);
            } else {
              // The second escape was no low half, so the reader goes back to its backslash and
              // takes it as a character of its own on the next round.
              at_ = back;
            }
          }
          append_utf8(out, code);
          break;
        }
        default:
          return false;
      }
    }
    return false;
  }
  // The characters are checked here before strtod sees them, since strtod would also take forms
  // JSON does not know, such as hex numbers or "inf". In -1.5e3 the sign, 1, .5 and e3 are stepped
  // over in turn and the result is -1500. A point or an e without digits behind it fails.
  bool number(Json& out) {
    const std::size_t start = at_;
    auto digits = [&] {
      const std::size_t from = at_;
      while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') ++at_;
      return at_ > from;
    };
    if (at_ < text_.size() && text_[at_] == '-') ++at_;
    if (!digits()) return false;
    if (at_ < text_.size() && text_[at_] == '.') {
      ++at_;
      if (!digits()) return false;
    }
    if (at_ < text_.size() && (text_[at_] == 'e' || text_[at_] == 'E')) {
      ++at_;
      if (at_ < text_.size() && (text_[at_] == '+' || text_[at_] == '-')) ++at_;
      if (!digits()) return false;
    }
    out.type = Json::Type::kNumber;
    // strtod needs a terminated string, which a view into the middle of a message is not, hence
    // the copy.
    out.number = std::strtod(std::string(text_.substr(start, at_ - start)).c_str(), nullptr);
    return true;
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

std::optional<Json> parse_json(std::string_view text) {
  return JsonReader(text).read();
}

// ---------------------------------------------------------------------------
// The report file

class Report {
 public:
  void line(std::string_view check, bool ok, std::string_view detail) {
    std::unique_lock lock(mutex_, std::defer_lock);
    // At process exit every other thread is gone, possibly while holding the lock.
    if (!lock.try_lock() && !exiting_) lock.lock();
    if (!opened_) open();
    if (file_ == INVALID_HANDLE_VALUE) return;
    // json_string() escapes line breaks in the detail as well, so each check stays on one line of
    // the file.
    const std::string text = "{\"check\":" + json_string(check) +
                             ",\"ok\":" + (ok ? "true" : "false") +
                             ",\"detail\":" + json_string(detail) + "}\n";
    DWORD written = 0;
    ::WriteFile(file_, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    ::FlushFileBuffers(file_);
  }

  // For problems that can recur (a call on every resize, say): each one is said once.
  void once(std::string_view check, bool ok, std::string_view detail) {
    {
      // Held for the set only: line() takes the same mutex, which is not recursive, so the block
      // has to end before that call.
      std::lock_guard lock(mutex_);
      // The line break between the two parts keeps different pairs apart that would read the same
      // when simply joined, such as "a" with "bc" and "ab" with "c".
      if (!said_.insert(std::string(check) + '\n' + std::string(detail)).second) return;
    }
    line(check, ok, detail);
  }

  void set_exiting() { exiting_ = true; }

 private:
  void open() {
    // Set before anything can fail, so a report that cannot be opened is tried once and not on
    // each line.
    opened_ = true;
    wchar_t path[MAX_PATH * 4];
    const DWORD size = ::GetEnvironmentVariableW(L"MK_STANDIN_REPORT", path, std::size(path));
    // 0 means the variable is unset or empty. For a value that does not fit, the call returns the
    // size it would need, which is at least the buffer's. In both cases file_ stays invalid and
    // line() writes nothing.
    if (size == 0 || size >= std::size(path)) return;
    // Appending, so that a line written by one process is never cut by another.
    file_ = ::CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                          OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  }

  // Guards the file, opened_ and said_: reports can come from a thread other than the window's,
  // since a call from the wrong thread is itself reported.
  std::mutex mutex_;
  bool opened_ = false;
  std::atomic<bool> exiting_ = false;
  HANDLE file_ = INVALID_HANDLE_VALUE;
  std::set<std::string> said_;
};

// Never destroyed: it is still written to while the process exits.
Report& report() {
  static Report* const instance = new Report;
  return *instance;
}

// A call from the program that the real runtime would refuse, or that the stand-in
// cannot answer: the failing HRESULT goes back and the reason into the report.
HRESULT refuse(std::string_view method, HRESULT hr, std::string_view why) {
  // A null address given to Navigate, for one, reads "ICoreWebView2::Navigate: null address
  // (0x80070057)". hr comes back unchanged, so a method can return the result of this call
  // directly.
  report().once("api", false, std::string(method) + ": " + std::string(why) + " (" + hex(hr) + ")");
  return hr;
}

HRESULT unsupported(std::string_view method) {
  return refuse(method, E_NOTIMPL, "not offered by the stand-in runtime");
}

// ---------------------------------------------------------------------------
// Scheduling on the program's thread

using Task = std::function<void()>;

// Kept on the heap for good, so no destructor runs at exit to release the program's handlers that
// leftover tasks still hold.
std::map<UINT_PTR, Task>& pending_tasks() {
  static auto* const tasks = new std::map<UINT_PTR, Task>;
  return *tasks;
}

// A thread timer repeats until it is killed, so the first tick ends it. The task leaves the map
// before it runs, because it may call later() itself or turn a message loop in which other tasks
// run; the node keeps it alive until it returns.
void CALLBACK run_task(HWND, UINT, UINT_PTR id, DWORD) {
  ::KillTimer(nullptr, id);
  auto node = pending_tasks().extract(id);
  if (node.empty()) return;
  // This is called from the system's message dispatch, which an exception must not pass through,
  // so it ends here as a report line.
  try {
    node.mapped()();
  } catch (const std::exception& e) {
    report().once("session", false, std::string("a scripted step failed: ") + e.what());
  } catch (...) {
    report().once("session", false, "a scripted step failed");
  }
}

// Runs `task` from the calling thread's message loop after `ms` milliseconds; a
// thread timer needs no window of ours and its WM_TIMER comes only once the
// program's own queue is empty, as a browser's work would.
bool later(DWORD ms, Task task) {
  // The id is known only after SetTimer. Filing the task afterwards is in time, because the tick
  // is dispatched by this same thread's message loop. Even with 0 ms the task does not run inside
  // this call; the asynchronous methods count on that to return before their completion handler is
  // invoked.
  const UINT_PTR id = ::SetTimer(nullptr, 0, ms, &run_task);
  if (id == 0) {
    report().once("session", false, "SetTimer failed: the scripted page cannot go on");
    return false;
  }
  pending_tasks().insert_or_assign(id, std::move(task));
  return true;
}

// ---------------------------------------------------------------------------
// Reference holding

template <class T>
class Ref {
 public:
  Ref() = default;
  // Takes over a reference that already exists, such as the one a new Object starts with or one
  // that QueryInterface has added. Using share() for those would leave one reference too many, and
  // the object would show up as never released.
  static Ref adopt(T* raw) {
    Ref out;
    out.raw_ = raw;
    return out;
  }
  // Adds a reference of its own, for a pointer that belongs to someone else, such as a handler
  // passed in by the program. Null is allowed and gives an empty Ref.
  static Ref share(T* raw) {
    if (raw != nullptr) raw->AddRef();
    return adopt(raw);
  }
  Ref(const Ref& other) : raw_(other.raw_) {
    if (raw_ != nullptr) raw_->AddRef();
  }
  Ref(Ref&& other) noexcept : raw_(std::exchange(other.raw_, nullptr)) {}
  // Taken by value, so one operator serves copies and moves. The new pointer has its reference
  // before the old one is released with other, which makes assigning the same object to itself
  // harmless.
  Ref& operator=(Ref other) noexcept {
    std::swap(raw_, other.raw_);
    return *this;
  }
  ~Ref() { reset(); }

  void reset() {
    // raw_ is cleared before Release, as Release can run the program's code and that may come back
    // to this Ref.
    if (T* old = std::exchange(raw_, nullptr)) old->Release();
  }
  T* get() const { return raw_; }
  T* operator->() const { return raw_; }
  explicit operator bool() const { return raw_ != nullptr; }

 private:
  T* raw_ = nullptr;
};

// ---------------------------------------------------------------------------
// Session state: one program, one window, one page.

enum class Kind : int {
  // The values index both g_live and kKindNames, so a new kind goes in front of kCount and its
  // name into the same place in the list of names.
  kEnvironment,
  kController,
  kView,
  kSettings,
  kRequest,
  kResponse,
  kResourceArgs,
  kMessageArgs,
  kNavigationArgs,
  kNewWindowArgs,
  kCount
};

constexpr const char* kKindNames[] = {
    "ICoreWebView2Environment",
    "ICoreWebView2Controller",
    "ICoreWebView2",
    "ICoreWebView2Settings",
    "ICoreWebView2WebResourceRequest",
    "ICoreWebView2WebResourceResponse",
    "ICoreWebView2WebResourceRequestedEventArgs",
    "ICoreWebView2WebMessageReceivedEventArgs",
    "ICoreWebView2NavigationStartingEventArgs",
    "ICoreWebView2NewWindowRequestedEventArgs",
};

// Objects of each kind that still have references: counted up in the constructor, down when the
// last reference goes. Atomic because Release, unlike the methods that go through enter(), does
// not turn away other threads.
std::atomic<int> g_live[static_cast<int>(Kind::kCount)];

// The events the script raises have a value each; the others are filed under kOther.
// handlers_for() picks the handler's type by event, so an event that is to be raised needs a value
// of its own here.
enum class Event {
  kNavigationStarting,
  kWebResourceRequested,
  kWebMessageReceived,
  kNewWindow,
  kOther
};

struct Registration {
  Event event;
  std::int64_t token;
  IUnknown* handler;  // one reference held until removed or Close()
};

// The runtime's defaults: everything on.
struct SettingsValues {
  BOOL script = TRUE;
  BOOL web_message = TRUE;
  BOOL script_dialogs = TRUE;
  BOOL status_bar = TRUE;
  BOOL dev_tools = TRUE;
  BOOL context_menus = TRUE;
  BOOL host_objects = TRUE;
  BOOL zoom_control = TRUE;
  BOOL error_page = TRUE;
};

class View;

struct Session {
  DWORD thread = 0;
  std::string step = "startup";  // what the page was doing, for a close that comes early

  bool controller_requested = false;
  HWND parent = nullptr;
  View* view = nullptr;  // not owning: cleared when it goes
  bool closed = false;
  // Set just before the page posts its close command. Close() looks at it to tell the expected
  // close from one that comes too early.
  bool close_asked = false;
  // Makes sure the "released" line is written once, either by object_gone() or at the end of the
  // process.
  bool released_reported = false;

  // These three are empty until the program sets them, so that check_setup() can tell a value
  // never set from one set to the default.
  std::optional<RECT> bounds;
  std::optional<BOOL> visible;
  std::optional<COREWEBVIEW2_COLOR> background;
  bool asked_controller2 = false;
  bool fetched_view = false;
  double zoom = 1.0;
  SettingsValues settings;

  std::vector<std::wstring> scripts;
  // The size of scripts at the first Navigate, so the ones before this index were registered in
  // time for the page.
  std::size_t scripts_before_navigate = 0;
  std::vector<std::pair<std::wstring, COREWEBVIEW2_WEB_RESOURCE_CONTEXT>> filters;
  std::vector<std::wstring> navigations;
  std::set<Event> handlers_before_navigate;
  std::vector<Registration> registrations;
  std::int64_t next_token = 1;
  std::uint64_t next_navigation = 1;
  int next_script = 1;

  bool delivering = false;       // inside the program's WebMessageReceived handler
  bool drag_in_handler = false;  // a move loop ran inside that handler
  std::vector<Json> inbox;       // every message the program posted to the page
  // The ids the page has used; together with answered_ids they show a reply to an id never sent
  // and a second reply to the same one.
  std::set<std::int64_t> sent_ids;
  std::set<std::int64_t> answered_ids;
};

Session* g_session = nullptr;  // never destroyed: it is read while the process exits

Session& session() {
  if (g_session == nullptr) g_session = new Session;
  return *g_session;
}

int live_objects() {
  int total = 0;
  // The counts are read one after another, so the sum is only exact while no other thread creates
  // or releases objects.
  for (const auto& count : g_live) total += count.load();
  return total;
}

// Called after the last Release of each object and at the end of Close(), since either can come
// last. A controller that is closed but still held by the program counts as live, so the line
// waits until that reference goes too.
void object_gone() {
  Session& s = session();
  if (s.closed && !s.released_reported && live_objects() == 0) {
    s.released_reported = true;
    report().line("released", true, "every stand-in object was released after Close()");
  }
}

// The handlers of events the stand-in never raises are declared only, not defined:
// being COM interfaces, they start with IUnknown's slots all the same.
template <class Handler>
IUnknown* as_unknown(Handler* handler) {
  return reinterpret_cast<IUnknown*>(handler);
}

HRESULT add_handler(std::string_view method, Event event, IUnknown* handler,
                    EventRegistrationToken* token) {
  if (handler == nullptr || token == nullptr) return refuse(method, E_POINTER, "null argument");
  Session& s = session();
  // The registration owns this reference until remove_handler() or drop_handlers() gives it back.
  // Tokens count up from 1 and are not used again after a removal.
  handler->AddRef();
  token->value = s.next_token++;
  s.registrations.push_back({event, token->value, handler});
  // Only handlers added while navigations is still empty count as ready for the page;
  // check_setup() reads the set to see which of the four events the program needs were covered.
  if (s.navigations.empty()) s.handlers_before_navigate.insert(event);
  return S_OK;
}

// A token that is not in the list is no error and also gives S_OK. That is the usual case after
// Close(), which has dropped the registrations already.
HRESULT remove_handler(EventRegistrationToken token) {
  Session& s = session();
  for (auto it = s.registrations.begin(); it != s.registrations.end(); ++it) {
    if (it->token == token.value) {
      IUnknown* handler = it->handler;
      // Out of the list before the Release, because the handler's destructor may be the program's
      // code and may change registrations, which would leave the iterator dangling.
      s.registrations.erase(it);
      handler->Release();
      break;
    }
  }
  return S_OK;
}

void drop_handlers() {
  // The list is emptied before the first Release, so a destructor that removes another handler
  // finds an empty list and not the one being walked.
  std::vector<Registration> all = std::exchange(session().registrations, {});
  for (const Registration& r : all) r.handler->Release();
}

// A copy, so that a handler may remove itself (or Close()) while the event is raised.
template <class Handler>
std::vector<Ref<Handler>> handlers_for(Event event) {
  std::vector<Ref<Handler>> out;
  for (const Registration& r : session().registrations) {
    // The cast holds because add_handler() was given this handler type for this event. kOther
    // mixes several types, so it must not be asked for here. Each entry has a reference of its
    // own, which keeps a handler alive through its call even if it is removed meanwhile.
    if (r.event == event) out.push_back(Ref<Handler>::share(static_cast<Handler*>(r.handler)));
  }
  return out;
}

// ---------------------------------------------------------------------------
// Objects

// Spelled out: IID_IUnknown itself lives in libuuid, which the stand-in does not link.
constexpr GUID kIidUnknown = {
    0x00000000, 0x0000, 0x0000, {0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// Reference counting and QueryInterface for one interface (and its base, for the
// controller). An object whose count reaches zero lets go of what it holds but its
// memory stays: a Release or a call too many is reported instead of crashing.
template <class Interface, const GUID* Iid, const GUID* BaseIid = nullptr>
class Object : public Interface {
 public:
  // refs_ starts at 1, and that reference belongs to whoever called new: a Ref through adopt(), or
  // the program where the pointer is handed straight out.
  explicit Object(Kind kind) : kind_(kind) { ++g_live[static_cast<int>(kind)]; }
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;
  virtual ~Object() = default;

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    // The controller's newer interface extends the older one, so the same pointer serves both ids
    // as well as IUnknown. For an unknown id the out pointer is cleared before E_NOINTERFACE goes
    // back, as COM asks.
    if (IsEqualIID(iid, kIidUnknown) || IsEqualIID(iid, *Iid) ||
        (BaseIid != nullptr && IsEqualIID(iid, *BaseIid))) {
      *out = static_cast<Interface*>(this);
      this->AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override {
    // Zero is final. A late AddRef is reported and does not bring the object back, because
    // retire() has already let go of what it held.
    if (refs_.load() == 0) {
      report().once("api", false, std::string(name()) + "::AddRef on an object already released");
      return 0;
    }
    return ++refs_;
  }
  ULONG STDMETHODCALLTYPE Release() override {
    // Without this test the count would wrap from 0 to the largest ULONG and the object would seem
    // to be held again.
    if (refs_.load() == 0) {
      report().once("api", false, std::string(name()) + "::Release: one Release too many");
      return 0;
    }
    const ULONG left = --refs_;
    if (left == 0) {
      // retire() runs before the live count drops. When a controller goes it first releases its
      // view, and object_gone(), called for that view, still counts the controller; so the
      // "released" line comes only with the outermost object. Nothing is deleted, so the object
      // can still be touched afterwards.
      retire();
      --g_live[static_cast<int>(kind_)];
      object_gone();
    }
    return left;
  }

 protected:
  // Lets go of everything the object holds; called once, when the count reaches zero.
  virtual void retire() {}

  const char* name() const { return kKindNames[static_cast<int>(kind_)]; }

  // What every method of the program's goes through first.
  HRESULT enter(std::string_view method, bool needs_open = false) const {
    // The checks go from the object to the thread to the session, and the first that fails is the
    // one reported. With needs_open a call after Close() fails with 0x8007139f, which is
    // ERROR_INVALID_STATE (5023) as an HRESULT; calls that still make sense then, such as removing
    // a handler, leave it off.
    const std::string full = std::string(name()) + "::" + std::string(method);
    if (refs_.load() == 0) return refuse(full, E_UNEXPECTED, "called on a released object");
    if (::GetCurrentThreadId() != session().thread) {
      return refuse(full, RPC_E_WRONG_THREAD, "called from a thread other than the window's");
    }
    if (needs_open && session().closed) {
      return refuse(full, HRESULT_FROM_WIN32(ERROR_INVALID_STATE), "called after Close()");
    }
    return S_OK;
  }

  template <class T>
  HRESULT out_value(std::string_view method, T* out, const T& value, bool needs_open = false) {
    // The path of the plain getters: the checks of enter(), then the out pointer, then the copy.
    // The value was already worked out by the caller, so reading it has to be possible even when
    // the call ends up refused, for instance after Close().
    if (HRESULT hr = enter(method, needs_open); FAILED(hr)) return hr;
    if (out == nullptr)
      return refuse(std::string(name()) + "::" + std::string(method), E_POINTER,
                    "null out pointer");
    *out = value;
    return S_OK;
  }

  HRESULT out_text(std::string_view method, LPWSTR* out, std::wstring_view value,
                   bool needs_open = false) {
    // As out_value(), but what the program receives is its own copy of the text, allocated by
    // copy_out().
    if (HRESULT hr = enter(method, needs_open); FAILED(hr)) return hr;
    if (out == nullptr)
      return refuse(std::string(name()) + "::" + std::string(method), E_POINTER,
                    "null out pointer");
    return copy_out(value, out);
  }

  HRESULT not_offered(std::string_view method) const {
    return unsupported(std::string(name()) + "::" + std::string(method));
  }

 private:
  std::atomic<ULONG> refs_{1};
  const Kind kind_;
};

// Asks a response whether it is one of ours, and for the object behind it.
constexpr GUID kIidStandinResponse = {
    0x5d1f0c3a, 0x7b2e, 0x4c61, {0x9a, 0x4f, 0x2e, 0x8b, 0x13, 0x6d, 0x70, 0xc5}};

class Response final
    : public Object<ICoreWebView2WebResourceResponse, &IID_ICoreWebView2WebResourceResponse> {
 public:
  // The body stream is shared and not copied, so fetch() later reads it from wherever the program
  // has left its position. A null body is kept as an empty Ref and shows up as "no body stream".
  Response(IStream* body, int status, std::wstring reason, std::wstring headers)
      : Object(Kind::kResponse),
        body_(Ref<IStream>::share(body)),
        status_(status),
        reason_(std::move(reason)),
        headers_(std::move(headers)) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    // Hands out a Response* and not an interface pointer: put_Response() receives it in a variable
    // of exactly that type, so the two have to change together. The added reference belongs to the
    // one who asked.
    if (out != nullptr && IsEqualIID(iid, kIidStandinResponse)) {
      *out = this;
      AddRef();
      return S_OK;
    }
    return Object::QueryInterface(iid, out);
  }

  HRESULT STDMETHODCALLTYPE get_Content(IStream** body) override {
    if (HRESULT hr = enter("get_Content"); FAILED(hr)) return hr;
    if (body == nullptr) return E_POINTER;
    *body = body_.get();
    // A response without a body gives a null pointer and S_OK; otherwise the program gets a
    // reference of its own to release.
    if (*body != nullptr) (*body)->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Content(IStream* body) override {
    if (HRESULT hr = enter("put_Content"); FAILED(hr)) return hr;
    // The new stream has its reference before the old one is released, so putting the same stream
    // again does not lose it.
    body_ = Ref<IStream>::share(body);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Headers(ICoreWebView2HttpResponseHeaders**) override {
    return not_offered("get_Headers");
  }
  HRESULT STDMETHODCALLTYPE get_StatusCode(int* status) override {
    return out_value("get_StatusCode", status, status_);
  }
  HRESULT STDMETHODCALLTYPE put_StatusCode(int status) override {
    if (HRESULT hr = enter("put_StatusCode"); FAILED(hr)) return hr;
    status_ = status;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ReasonPhrase(LPWSTR* reason) override {
    return out_text("get_ReasonPhrase", reason, reason_);
  }
  HRESULT STDMETHODCALLTYPE put_ReasonPhrase(LPCWSTR reason) override {
    if (HRESULT hr = enter("put_ReasonPhrase"); FAILED(hr)) return hr;
    // A wstring cannot be made from a null pointer, so null is stored as an empty phrase, as
    // CreateWebResourceResponse does.
    reason_ = reason != nullptr ? reason : L"";
    return S_OK;
  }

  // For fetch(), which reads the response through these without the checks of enter(). The pointer
  // and the references belong to the response, so the caller has to hold it while using them.
  IStream* body() const { return body_.get(); }
  int status() const { return status_; }
  const std::wstring& reason() const { return reason_; }
  const std::wstring& headers() const { return headers_; }

 private:
  // The program's stream is let go with the last reference, although the memory of this object
  // stays.
  void retire() override { body_.reset(); }

  Ref<IStream> body_;
  int status_;
  std::wstring reason_;
  std::wstring headers_;
};

// The request the program reads in its handler. The setters are not offered, so it stays exactly
// as fetch() made it.
class Request final
    : public Object<ICoreWebView2WebResourceRequest, &IID_ICoreWebView2WebResourceRequest> {
 public:
  Request(std::wstring uri, std::wstring method)
      : Object(Kind::kRequest), uri_(std::move(uri)), method_(std::move(method)) {}

  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return out_text("get_Uri", uri, uri_); }
  HRESULT STDMETHODCALLTYPE put_Uri(LPCWSTR) override { return not_offered("put_Uri"); }
  HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* method) override {
    return out_text("get_Method", method, method_);
  }
  HRESULT STDMETHODCALLTYPE put_Method(LPCWSTR) override { return not_offered("put_Method"); }
  HRESULT STDMETHODCALLTYPE get_Content(IStream** body) override {
    // A GET has no body.
    return out_value<IStream*>("get_Content", body, nullptr);
  }
  HRESULT STDMETHODCALLTYPE put_Content(IStream*) override { return not_offered("put_Content"); }
  HRESULT STDMETHODCALLTYPE get_Headers(ICoreWebView2HttpRequestHeaders**) override {
    return not_offered("get_Headers");
  }

 private:
  std::wstring uri_;
  std::wstring method_;
};

// Takes one request to the program's handler and the answer back: the handler calls
// put_Response(), and fetch() then reads response(). Since GetDeferral is not offered, the answer
// has to be set before the handler returns.
class ResourceArgs final : public Object<ICoreWebView2WebResourceRequestedEventArgs,
                                         &IID_ICoreWebView2WebResourceRequestedEventArgs> {
 public:
  ResourceArgs(Ref<Request> request, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context)
      : Object(Kind::kResourceArgs), request_(std::move(request)), context_(context) {}

  HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) override {
    if (HRESULT hr = enter("get_Request"); FAILED(hr)) return hr;
    if (request == nullptr) return refuse("get_Request", E_POINTER, "null out pointer");
    *request = request_.get();
    (*request)->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Response(ICoreWebView2WebResourceResponse** response) override {
    if (HRESULT hr = enter("get_Response"); FAILED(hr)) return hr;
    if (response == nullptr) return refuse("get_Response", E_POINTER, "null out pointer");
    *response = response_.get();
    if (*response != nullptr) (*response)->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) override {
    if (HRESULT hr = enter("put_Response"); FAILED(hr)) return hr;
    // Null takes back a response set before; if none follows, fetch() says that the handler set
    // none.
    if (response == nullptr) {
      response_.reset();
      return S_OK;
    }
    Response* ours = nullptr;
    if (FAILED(response->QueryInterface(kIidStandinResponse, reinterpret_cast<void**>(&ours)))) {
      return refuse("ICoreWebView2WebResourceRequestedEventArgs::put_Response", E_INVALIDARG,
                    "the response was not made by CreateWebResourceResponse");
    }
    response_ = Ref<Response>::adopt(ours);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral**) override {
    return not_offered("GetDeferral");
  }
  HRESULT STDMETHODCALLTYPE
  get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* context) override {
    return out_value("get_ResourceContext", context, context_);
  }

  Response* response() const { return response_.get(); }

 private:
  void retire() override {
    // The args hold both objects, so a program that keeps the args keeps them counted as live as
    // well.
    request_.reset();
    response_.reset();
  }

  Ref<Request> request_;
  Ref<Response> response_;
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT context_;
};

class MessageArgs final : public Object<ICoreWebView2WebMessageReceivedEventArgs,
                                        &IID_ICoreWebView2WebMessageReceivedEventArgs> {
 public:
  MessageArgs(std::wstring source, std::wstring json)
      : Object(Kind::kMessageArgs), source_(std::move(source)), json_(std::move(json)) {}

  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) override {
    return out_text("get_Source", uri, source_);
  }
  HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* json) override {
    return out_text("get_WebMessageAsJson", json, json_);
  }
  HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* text) override {
    if (HRESULT hr = enter("TryGetWebMessageAsString"); FAILED(hr)) return hr;
    if (text == nullptr) return E_POINTER;
    // As the runtime does: only a message that is a string has a string form.
    const std::optional<Json> message = parse_json(utf8(json_));
    // The script's messages are objects with id and message, so for them this gives null and
    // E_INVALIDARG, and the program has to read them with get_WebMessageAsJson.
    if (!message || !message->is(Json::Type::kString)) {
      *text = nullptr;
      return E_INVALIDARG;
    }
    return copy_out(wide(message->text), text);
  }

 private:
  std::wstring source_;
  std::wstring json_;
};

// One object goes to all handlers of a navigation. cancel_ starts as FALSE, so the navigation goes
// ahead unless a handler asks otherwise, and fire_navigation() reads it after the last handler has
// returned.
class NavigationArgs final : public Object<ICoreWebView2NavigationStartingEventArgs,
                                           &IID_ICoreWebView2NavigationStartingEventArgs> {
 public:
  NavigationArgs(std::wstring uri, BOOL by_user, std::uint64_t id)
      : Object(Kind::kNavigationArgs), uri_(std::move(uri)), by_user_(by_user), id_(id) {}

  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return out_text("get_Uri", uri, uri_); }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* by_user) override {
    return out_value("get_IsUserInitiated", by_user, by_user_);
  }
  HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* redirected) override {
    return out_value("get_IsRedirected", redirected, FALSE);
  }
  HRESULT STDMETHODCALLTYPE get_RequestHeaders(ICoreWebView2HttpRequestHeaders**) override {
    return not_offered("get_RequestHeaders");
  }
  HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* cancel) override {
    return out_value("get_Cancel", cancel, cancel_);
  }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) override {
    if (HRESULT hr = enter("put_Cancel"); FAILED(hr)) return hr;
    cancel_ = cancel;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) override {
    return out_value<UINT64>("get_NavigationId", id, id_);
  }

  BOOL cancel() const { return cancel_; }

 private:
  std::wstring uri_;
  BOOL by_user_;
  std::uint64_t id_;
  BOOL cancel_ = FALSE;
};

// Works like the navigation args, with handled_ as the answer: it starts as FALSE, which stands
// for a window left to the runtime to open, and the "new-window" check wants it set.
class NewWindowArgs final : public Object<ICoreWebView2NewWindowRequestedEventArgs,
                                          &IID_ICoreWebView2NewWindowRequestedEventArgs> {
 public:
  NewWindowArgs(std::wstring uri, BOOL by_user)
      : Object(Kind::kNewWindowArgs), uri_(std::move(uri)), by_user_(by_user) {}

  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return out_text("get_Uri", uri, uri_); }
  HRESULT STDMETHODCALLTYPE put_NewWindow(ICoreWebView2*) override {
    return not_offered("put_NewWindow");
  }
  HRESULT STDMETHODCALLTYPE get_NewWindow(ICoreWebView2** view) override {
    return out_value<ICoreWebView2*>("get_NewWindow", view, nullptr);
  }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) override {
    if (HRESULT hr = enter("put_Handled"); FAILED(hr)) return hr;
    handled_ = handled;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* handled) override {
    return out_value("get_Handled", handled, handled_);
  }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* by_user) override {
    return out_value("get_IsUserInitiated", by_user, by_user_);
  }
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral**) override {
    return not_offered("GetDeferral");
  }
  HRESULT STDMETHODCALLTYPE get_WindowFeatures(ICoreWebView2WindowFeatures**) override {
    return not_offered("get_WindowFeatures");
  }

  BOOL handled() const { return handled_; }

 private:
  std::wstring uri_;
  BOOL by_user_;
  BOOL handled_ = FALSE;
};

// Has no state of its own: the values are in the session, where check_setup() can read them
// whether or not the program ever fetched or still holds this object.
class Settings final : public Object<ICoreWebView2Settings, &IID_ICoreWebView2Settings> {
 public:
  Settings() : Object(Kind::kSettings) {}

// Makes the getter and the setter of one option; the names are also turned into text, so that a
// refusal names the method. Both need an open session and fail after Close(). The setter stores
// the value as given, so a later read returns the same BOOL.
#define MK_STANDIN_SETTING(Get, Put, field)                     \
  HRESULT STDMETHODCALLTYPE Get(BOOL* on) override {            \
    return out_value(#Get, on, session().settings.field, true); \
  }                                                             \
  HRESULT STDMETHODCALLTYPE Put(BOOL on) override {             \
    if (HRESULT hr = enter(#Put, true); FAILED(hr)) return hr;  \
    session().settings.field = on;                              \
    return S_OK;                                                \
  }
  MK_STANDIN_SETTING(get_IsScriptEnabled, put_IsScriptEnabled, script)
  MK_STANDIN_SETTING(get_IsWebMessageEnabled, put_IsWebMessageEnabled, web_message)
  MK_STANDIN_SETTING(get_AreDefaultScriptDialogsEnabled, put_AreDefaultScriptDialogsEnabled,
                     script_dialogs)
  MK_STANDIN_SETTING(get_IsStatusBarEnabled, put_IsStatusBarEnabled, status_bar)
  MK_STANDIN_SETTING(get_AreDevToolsEnabled, put_AreDevToolsEnabled, dev_tools)
  MK_STANDIN_SETTING(get_AreDefaultContextMenusEnabled, put_AreDefaultContextMenusEnabled,
                     context_menus)
  MK_STANDIN_SETTING(get_AreHostObjectsAllowed, put_AreHostObjectsAllowed, host_objects)
  MK_STANDIN_SETTING(get_IsZoomControlEnabled, put_IsZoomControlEnabled, zoom_control)
  MK_STANDIN_SETTING(get_IsBuiltInErrorPageEnabled, put_IsBuiltInErrorPageEnabled, error_page)
#undef MK_STANDIN_SETTING
};

class View final : public Object<ICoreWebView2, &IID_ICoreWebView2> {
 public:
  // The session gets a plain pointer; the reference belongs to the controller that made the view.
  // retire() takes the pointer out again.
  View() : Object(Kind::kView) { session().view = this; }

  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) override {
    if (HRESULT hr = enter("get_Settings", true); FAILED(hr)) return hr;
    if (settings == nullptr)
      return refuse("ICoreWebView2::get_Settings", E_POINTER, "null out pointer");
    // Made on the first request and kept, so each call returns the same object. The view's own
    // reference means that the settings count as live until the view goes, even if the program
    // releases its own.
    if (!settings_) settings_ = Ref<Settings>::adopt(new Settings);
    *settings = settings_.get();
    (*settings)->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) override {
    const auto& navigations = session().navigations;
    // The address given last, or a blank page before the first Navigate. A navigation that only
    // the script raised is not in the list and does not show here.
    return out_text("get_Source", uri, navigations.empty() ? L"about:blank" : navigations.back(),
                    true);
  }
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
    if (HRESULT hr = enter("Navigate", true); FAILED(hr)) return hr;
    if (uri == nullptr) return refuse("ICoreWebView2::Navigate", E_INVALIDARG, "null address");
    Session& s = session();
    // Nothing is loaded here. The address is written down, and the script, which waits for
    // navigations to fill, raises the events on later turns. The number of scripts is noted at the
    // first Navigate only, before the list of navigations changes.
    if (s.navigations.empty()) s.scripts_before_navigate = s.scripts.size();
    s.navigations.emplace_back(uri);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE NavigateToString(LPCWSTR) override {
    return not_offered("NavigateToString");
  }
  HRESULT STDMETHODCALLTYPE
  add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* handler,
                         EventRegistrationToken* token) override {
    if (HRESULT hr = enter("add_NavigationStarting", true); FAILED(hr)) return hr;
    return add_handler("ICoreWebView2::add_NavigationStarting", Event::kNavigationStarting, handler,
                       token);
  }
  HRESULT STDMETHODCALLTYPE remove_NavigationStarting(EventRegistrationToken token) override {
    return remove(token);
  }
  HRESULT STDMETHODCALLTYPE add_ContentLoading(ICoreWebView2ContentLoadingEventHandler* handler,
                                               EventRegistrationToken* token) override {
    return add_other("add_ContentLoading", handler, token);
  }
  HRESULT STDMETHODCALLTYPE remove_ContentLoading(EventRegistrationToken token) override {
    return remove(token);
  }
  HRESULT STDMETHODCALLTYPE add_SourceChanged(ICoreWebView2SourceChangedEventHandler* handler,
                                              EventRegistrationToken* token) override {
    return add_other("add_SourceChanged", handler, token);
  }
  HRESULT STDMETHODCALLTYPE remove_SourceChanged(EventRegistrationToken token) override {
    return remove(token);
  }
  HRESULT STDMETHODCALLTYPE add_HistoryChanged(ICoreWebView2HistoryChangedEventHandler* handler,
                                               EventRegistrationToken* token) override {
    return add_other("add_HistoryChanged", handler, token);
  }
  HRESULT STDMETHODCALLTYPE remove_HistoryChanged(EventRegistrationToken token) override {
    return remove(token);
  }
  HRESULT STDMETHODCALLTYPE
  add_NavigationCompleted(ICoreWebView2NavigationCompletedEventHandler* handler,
                          EventRegistrationToken* token) override {
    return add_other("add_NavigationCompleted", handler, token);
  }
  HRESULT STDMETHODCALLTYPE remove_NavigationCompleted(EventRegistrationToken token) override {
    return remove(token);
  }
  HRESULT STDMETHODCALLTYPE
  add_FrameNavigationStarting(ICoreWebView2NavigationStartingEventHandler* handler,
                              EventRegistrationToken* token) override {
    return add_other("add_FrameNavigationStarting", handler, token);
  }
  HRESULT STDMETHODCALLTYPE remove_FrameNavigationStarting(EventRegistrationToken token) override {
    return remove(token);
  }
  HRESULT STDMETHODCALLTYPE
  add_FrameNavigationCompleted(ICoreWebView2NavigationCompletedEventHandler* handler,
                               EventRegistrationToken* token) override {
    return add_other("add_FrameNavigationCompleted", handler, token);
  }
  HRESULT STDMETHODCALLTYPE remove_FrameNavigationCompleted(EventRegistrationToken token) override {
    return remove(token);
  }
  HRESULT STDMETHODCALLTYPE
  add_ScriptDialogOpening(ICoreWebView2ScriptDialogOpeningEventHandler* handler,
                          EventRegistrationToken* token) override {
    return add_other("add_ScriptDialogOpening", handler, token);
  }
  HRESULT STDMETHODCALLTYPE remove_ScriptDialogOpening(EventRegistrationToken token) override {
    return remove(token);
  }
  HRESULT STDMETHODCALLTYPE
  add_PermissionRequested(ICoreWebView2PermissionRequestedEventHandler* handler,
                          EventRegistrationToken* token) override {
    return add_other("add_PermissionRequested", handler, token);
  }
  HRESULT STDMETHODCALLTYPE remove_PermissionRequested(EventRegistrationToken token) override {
    return remove(token);
  }
  HRESULT STDMETHODCALLTYPE add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* handler,
                                              EventRegistrationToken* token) override {
    return add_other("add_ProcessFailed", handler, token);
  }
  HRESULT STDMETHODCALLTYPE remove_ProcessFailed(EventRegistrationToken token) override {
    return remove(token);
  }
  HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR script,
      ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* done) override {
    if (HRESULT hr = enter("AddScriptToExecuteOnDocumentCreated", true); FAILED(hr)) return hr;
    if (script == nullptr) {
      return refuse("ICoreWebView2::AddScriptToExecuteOnDocumentCreated", E_INVALIDARG,
                    "null script");
    }
    Session& s = session();
    // Stored but not run, as there is no script engine: check_setup() looks at the text. Without a
    // completion handler the work is done here and no id is used up.
    s.scripts.emplace_back(script);
    if (done == nullptr) return S_OK;
    const std::wstring id = std::to_wstring(s.next_script++);
    Ref<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler> handler =
        Ref<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>::share(done);
    // The completion comes from the message loop after this method has returned. The task holds
    // the handler and the id by value, because both locals are gone by then, and the text passed
    // to Invoke is valid only during that call.
    if (!later(0, [handler, id] { handler->Invoke(S_OK, id.c_str()); })) return E_FAIL;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE RemoveScriptToExecuteOnDocumentCreated(LPCWSTR) override {
    return not_offered("RemoveScriptToExecuteOnDocumentCreated");
  }
  HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR,
                                          ICoreWebView2ExecuteScriptCompletedHandler*) override {
    return not_offered("ExecuteScript");
  }
  HRESULT STDMETHODCALLTYPE CapturePreview(COREWEBVIEW2_CAPTURE_PREVIEW_IMAGE_FORMAT, IStream*,
                                           ICoreWebView2CapturePreviewCompletedHandler*) override {
    return not_offered("CapturePreview");
  }
  HRESULT STDMETHODCALLTYPE Reload() override { return not_offered("Reload"); }
  HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) override;
  HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR) override {
    // The page's relay reads JSON messages only.
    return not_offered("PostWebMessageAsString");
  }
  HRESULT STDMETHODCALLTYPE
  add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* handler,
                         EventRegistrationToken* token) override {
    if (HRESULT hr = enter("add_WebMessageReceived", true); FAILED(hr)) return hr;
    return add_handler("ICoreWebView2::add_WebMessageReceived", Event::kWebMessageReceived, handler,
                       token);
  }
  HRESULT STDMETHODCALLTYPE remove_WebMessageReceived(EventRegistrationToken token) override {
    return remove(token);
  }
  HRESULT STDMETHODCALLTYPE CallDevToolsProtocolMethod(
      LPCWSTR, LPCWSTR, ICoreWebView2CallDevToolsProtocolMethodCompletedHandler*) override {
    return not_offered("CallDevToolsProtocolMethod");
  }
  HRESULT STDMETHODCALLTYPE get_BrowserProcessId(UINT32* pid) override {
    // There is no separate browser process, so the program's own id is given.
    return out_value<UINT32>("get_BrowserProcessId", pid, ::GetCurrentProcessId(), true);
  }
  HRESULT STDMETHODCALLTYPE get_CanGoBack(BOOL* can) override {
    return out_value("get_CanGoBack", can, FALSE, true);
  }
  HRESULT STDMETHODCALLTYPE get_CanGoForward(BOOL* can) override {
    return out_value("get_CanGoForward", can, FALSE, true);
  }
  HRESULT STDMETHODCALLTYPE GoBack() override { return not_offered("GoBack"); }
  HRESULT STDMETHODCALLTYPE GoForward() override { return not_offered("GoForward"); }
  HRESULT STDMETHODCALLTYPE
  GetDevToolsProtocolEventReceiver(LPCWSTR, ICoreWebView2DevToolsProtocolEventReceiver**) override {
    return not_offered("GetDevToolsProtocolEventReceiver");
  }
  // There is never a load in progress to stop, so only the usual checks remain.
  HRESULT STDMETHODCALLTYPE Stop() override { return enter("Stop", true); }
  HRESULT STDMETHODCALLTYPE
  add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* handler,
                         EventRegistrationToken* token) override {
    if (HRESULT hr = enter("add_NewWindowRequested", true); FAILED(hr)) return hr;
    return add_handler("ICoreWebView2::add_NewWindowRequested", Event::kNewWindow, handler, token);
  }
  HRESULT STDMETHODCALLTYPE remove_NewWindowRequested(EventRegistrationToken token) override {
    return remove(token);
  }
  HRESULT STDMETHODCALLTYPE
  add_DocumentTitleChanged(ICoreWebView2DocumentTitleChangedEventHandler* handler,
                           EventRegistrationToken* token) override {
    return add_other("add_DocumentTitleChanged", handler, token);
  }
  HRESULT STDMETHODCALLTYPE remove_DocumentTitleChanged(EventRegistrationToken token) override {
    return remove(token);
  }
  HRESULT STDMETHODCALLTYPE get_DocumentTitle(LPWSTR* title) override {
    return out_text("get_DocumentTitle", title, L"", true);
  }
  HRESULT STDMETHODCALLTYPE AddHostObjectToScript(LPCWSTR, VARIANT*) override {
    return not_offered("AddHostObjectToScript");
  }
  HRESULT STDMETHODCALLTYPE RemoveHostObjectFromScript(LPCWSTR) override {
    return not_offered("RemoveHostObjectFromScript");
  }
  HRESULT STDMETHODCALLTYPE OpenDevToolsWindow() override {
    return not_offered("OpenDevToolsWindow");
  }
  HRESULT STDMETHODCALLTYPE add_ContainsFullScreenElementChanged(
      ICoreWebView2ContainsFullScreenElementChangedEventHandler* handler,
      EventRegistrationToken* token) override {
    return add_other("add_ContainsFullScreenElementChanged", handler, token);
  }
  HRESULT STDMETHODCALLTYPE
  remove_ContainsFullScreenElementChanged(EventRegistrationToken token) override {
    return remove(token);
  }
  HRESULT STDMETHODCALLTYPE get_ContainsFullScreenElement(BOOL* full_screen) override {
    return out_value("get_ContainsFullScreenElement", full_screen, FALSE, true);
  }
  HRESULT STDMETHODCALLTYPE
  add_WebResourceRequested(ICoreWebView2WebResourceRequestedEventHandler* handler,
                           EventRegistrationToken* token) override {
    if (HRESULT hr = enter("add_WebResourceRequested", true); FAILED(hr)) return hr;
    return add_handler("ICoreWebView2::add_WebResourceRequested", Event::kWebResourceRequested,
                       handler, token);
  }
  HRESULT STDMETHODCALLTYPE remove_WebResourceRequested(EventRegistrationToken token) override {
    return remove(token);
  }
  HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(
      const LPCWSTR uri, const COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override {
    if (HRESULT hr = enter("AddWebResourceRequestedFilter", true); FAILED(hr)) return hr;
    if (uri == nullptr) {
      return refuse("ICoreWebView2::AddWebResourceRequestedFilter", E_INVALIDARG, "null filter");
    }
    // Kept as written. fetch() compares address and context with each filter and asks the program
    // only when one fits, so a missing filter shows up as a request without an answer.
    session().filters.emplace_back(uri, context);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE RemoveWebResourceRequestedFilter(
      const LPCWSTR uri, const COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override {
    if (HRESULT hr = enter("RemoveWebResourceRequestedFilter", true); FAILED(hr)) return hr;
    if (uri == nullptr) return E_INVALIDARG;
    // Both text and context have to be the same as when the filter was added, and the patterns are
    // not interpreted. If nothing fits, that is still S_OK.
    std::erase_if(session().filters,
                  [&](const auto& f) { return f.first == uri && f.second == context; });
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE
  add_WindowCloseRequested(ICoreWebView2WindowCloseRequestedEventHandler* handler,
                           EventRegistrationToken* token) override {
    return add_other("add_WindowCloseRequested", handler, token);
  }
  HRESULT STDMETHODCALLTYPE remove_WindowCloseRequested(EventRegistrationToken token) override {
    return remove(token);
  }

 private:
  void retire() override {
    settings_.reset();
    // Cleared only if it still points here; from then on live_view() ends the script and does not
    // hand out a view that has let go of its contents.
    if (session().view == this) session().view = nullptr;
  }

  // Events the stand-in never raises are still registered, as the runtime would.
  template <class Handler>
  HRESULT add_other(std::string_view method, Handler* handler, EventRegistrationToken* token) {
    // as_unknown() drops the handler's type, which is fine because nothing asks for the kOther
    // handlers again. The checks come first, so after Close() no reference is taken that nobody
    // would give back.
    if (HRESULT hr = enter(method, true); FAILED(hr)) return hr;
    return add_handler("ICoreWebView2::" + std::string(method), Event::kOther, as_unknown(handler),
                       token);
  }
  HRESULT remove(EventRegistrationToken token) {
    // needs_open is left off: after Close() the list is empty, remove_handler() finds nothing and
    // returns S_OK, so a program may take its handlers out while it shuts down.
    if (HRESULT hr = enter("remove_*"); FAILED(hr)) return hr;
    return remove_handler(token);
  }

  Ref<Settings> settings_;
};

// What the program posts is checked as it comes: the page would choke on a reply
// it did not ask for, a second reply or a message of neither known shape.
HRESULT View::PostWebMessageAsJson(LPCWSTR json) {
  if (HRESULT hr = enter("PostWebMessageAsJson", true); FAILED(hr)) return hr;
  constexpr std::string_view kMethod = "ICoreWebView2::PostWebMessageAsJson";
  if (json == nullptr) return refuse(kMethod, E_INVALIDARG, "null message");
  const std::string text = utf8(json);
  std::optional<Json> message = parse_json(text);
  // Besides null, this is the one content that is refused. The misshapen messages below are
  // reported, but still stored and answered with S_OK, so the script sees them too.
  if (!message) return refuse(kMethod, E_INVALIDARG, "not JSON: " + text.substr(0, 200));
  Session& s = session();
  // These three point into message, so it has to stay in place until they are no longer needed;
  // that is why it moves into the inbox as the last step.
  const Json* id = message->get("id");
  const Json* reply = message->get("reply");
  const Json* events = message->get("events");
  if (id != nullptr && reply != nullptr) {
    const Json* ok = reply->get("ok");
    // Two shapes pass: {"id":1,"reply":{"ok":true,"value":null}}, where the value has to be there
    // but may be anything, and {"id":4,"reply":{"ok":false,"error":"text"}}, where the error must
    // be a string.
    const bool shaped = id->is(Json::Type::kNumber) && ok != nullptr && ok->is(Json::Type::kBool) &&
                        (ok->boolean ? reply->get("value") != nullptr
                                     : (reply->get("error") != nullptr &&
                                        reply->get("error")->is(Json::Type::kString)));
    // Worked out before the shape is tested but used only after it; for an id that is not a number
    // it is just the default 0.
    const auto n = static_cast<std::int64_t>(id->number);
    if (!shaped) {
      report().once("api", false, "a reply the page cannot read: " + text.substr(0, 200));
    } else if (!s.sent_ids.contains(n)) {
      report().once("api", false, "a reply to id " + std::to_string(n) + ", which was never sent");
    } else if (!s.answered_ids.insert(n).second) {
      report().once("api", false, "a second reply to id " + std::to_string(n) + ": " + text);
    }
  } else if (events != nullptr && events->is(Json::Type::kArray)) {
    // One message can carry several events, each {"event":name,"payload":value}. Each is judged
    // alone, so one bad entry does not hide the next.
    for (const Json& event : events->items) {
      const Json* name = event.get("event");
      if (name == nullptr || !name->is(Json::Type::kString) || event.get("payload") == nullptr) {
        report().once("api", false, "an event the page cannot read: " + dump(event));
      }
    }
  } else {
    report().once("api", false, "a message that is neither a reply nor events: " + text);
  }
  s.inbox.push_back(std::move(*message));
  return S_OK;
}

class Controller final : public Object<ICoreWebView2Controller2, &IID_ICoreWebView2Controller2,
                                       &IID_ICoreWebView2Controller> {
 public:
  // The view is made together with its controller, which owns the first reference. The program
  // gets further ones from get_CoreWebView2.
  Controller() : Object(Kind::kController), view_(Ref<View>::adopt(new View)) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    // Noted for check_setup(), which wants to know whether the program asked for the newer
    // interface, the one with the background colour. The answer itself comes from Object as usual.
    if (IsEqualIID(iid, IID_ICoreWebView2Controller2)) session().asked_controller2 = true;
    return Object::QueryInterface(iid, out);
  }

  HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* visible) override {
    // Reads as visible until the program sets it, but the session's value stays empty, so the
    // check can still tell that it was never set.
    return out_value("get_IsVisible", visible, session().visible.value_or(TRUE), true);
  }
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) override {
    if (HRESULT hr = enter("put_IsVisible", true); FAILED(hr)) return hr;
    session().visible = visible;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Bounds(RECT* bounds) override {
    return out_value("get_Bounds", bounds, session().bounds.value_or(RECT{}), true);
  }
  HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) override {
    if (HRESULT hr = enter("put_Bounds", true); FAILED(hr)) return hr;
    session().bounds = bounds;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ZoomFactor(double* factor) override {
    return out_value("get_ZoomFactor", factor, session().zoom, true);
  }
  HRESULT STDMETHODCALLTYPE put_ZoomFactor(double factor) override {
    if (HRESULT hr = enter("put_ZoomFactor", true); FAILED(hr)) return hr;
    session().zoom = factor;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE add_ZoomFactorChanged(ICoreWebView2ZoomFactorChangedEventHandler* h,
                                                  EventRegistrationToken* token) override {
    return add_other("add_ZoomFactorChanged", h, token);
  }
  HRESULT STDMETHODCALLTYPE remove_ZoomFactorChanged(EventRegistrationToken token) override {
    return remove(token);
  }
  HRESULT STDMETHODCALLTYPE SetBoundsAndZoomFactor(RECT bounds, double factor) override {
    if (HRESULT hr = enter("SetBoundsAndZoomFactor", true); FAILED(hr)) return hr;
    session().bounds = bounds;
    session().zoom = factor;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON) override {
    return enter("MoveFocus", true);
  }
  HRESULT STDMETHODCALLTYPE add_MoveFocusRequested(ICoreWebView2MoveFocusRequestedEventHandler* h,
                                                   EventRegistrationToken* token) override {
    return add_other("add_MoveFocusRequested", h, token);
  }
  HRESULT STDMETHODCALLTYPE remove_MoveFocusRequested(EventRegistrationToken token) override {
    return remove(token);
  }
  HRESULT STDMETHODCALLTYPE add_GotFocus(ICoreWebView2FocusChangedEventHandler* h,
                                         EventRegistrationToken* token) override {
    return add_other("add_GotFocus", h, token);
  }
  HRESULT STDMETHODCALLTYPE remove_GotFocus(EventRegistrationToken token) override {
    return remove(token);
  }
  HRESULT STDMETHODCALLTYPE add_LostFocus(ICoreWebView2FocusChangedEventHandler* h,
                                          EventRegistrationToken* token) override {
    return add_other("add_LostFocus", h, token);
  }
  HRESULT STDMETHODCALLTYPE remove_LostFocus(EventRegistrationToken token) override {
    return remove(token);
  }
  HRESULT STDMETHODCALLTYPE add_AcceleratorKeyPressed(
      ICoreWebView2AcceleratorKeyPressedEventHandler* h, EventRegistrationToken* token) override {
    return add_other("add_AcceleratorKeyPressed", h, token);
  }
  HRESULT STDMETHODCALLTYPE remove_AcceleratorKeyPressed(EventRegistrationToken token) override {
    return remove(token);
  }
  HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND* parent) override {
    return out_value("get_ParentWindow", parent, session().parent, true);
  }
  HRESULT STDMETHODCALLTYPE put_ParentWindow(HWND parent) override {
    if (HRESULT hr = enter("put_ParentWindow", true); FAILED(hr)) return hr;
    session().parent = parent;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() override {
    return enter("NotifyParentWindowPositionChanged", true);
  }
  HRESULT STDMETHODCALLTYPE Close() override;
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** view) override {
    if (HRESULT hr = enter("get_CoreWebView2", true); FAILED(hr)) return hr;
    if (view == nullptr)
      return refuse("ICoreWebView2Controller::get_CoreWebView2", E_POINTER, "null out pointer");
    // check_setup() fails a program that never came here, as it could not have reached the view
    // the regular way.
    session().fetched_view = true;
    *view = view_.get();
    (*view)->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_DefaultBackgroundColor(COREWEBVIEW2_COLOR* color) override {
    // Opaque white stands in until the program sets a colour; the session's value stays empty
    // until then.
    return out_value("get_DefaultBackgroundColor", color,
                     session().background.value_or(COREWEBVIEW2_COLOR{255, 255, 255, 255}), true);
  }
  HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(COREWEBVIEW2_COLOR color) override {
    if (HRESULT hr = enter("put_DefaultBackgroundColor", true); FAILED(hr)) return hr;
    // The runtime takes fully opaque or fully transparent, nothing between.
    if (color.A != 0 && color.A != 255) {
      return refuse("ICoreWebView2Controller2::put_DefaultBackgroundColor", E_INVALIDARG,
                    "alpha " + std::to_string(color.A) + " is neither 0 nor 255");
    }
    session().background = color;
    return S_OK;
  }

 private:
  // The view goes with the controller if nobody else holds it, also when the program released the
  // controller without calling Close().
  void retire() override { view_.reset(); }

  template <class Handler>
  HRESULT add_other(std::string_view method, Handler* handler, EventRegistrationToken* token) {
    if (HRESULT hr = enter(method, true); FAILED(hr)) return hr;
    return add_handler("ICoreWebView2Controller::" + std::string(method), Event::kOther,
                       as_unknown(handler), token);
  }
  HRESULT remove(EventRegistrationToken token) {
    if (HRESULT hr = enter("remove_*"); FAILED(hr)) return hr;
    return remove_handler(token);
  }

  Ref<View> view_;
};

HRESULT Controller::Close() {
  if (HRESULT hr = enter("Close"); FAILED(hr)) return hr;
  Session& s = session();
  // Closing again is no error and writes no second line.
  if (s.closed) return S_OK;
  // Set before the handlers are dropped, so calls the program makes from their destructors are
  // already turned away where an open session is needed, and object_gone() may report the release.
  s.closed = true;
  // Until the page has posted its close command, a close is one the script did not expect; the
  // line then names the step it came in, such as "drag".
  if (s.close_asked) {
    report().line("closed", true, "controller closed");
  } else {
    report().line("closed", false,
                  "controller closed during step " + s.step + ", before the page asked");
  }
  // Handlers may hold the program's objects (and through them ours): the cycle ends here.
  drop_handlers();
  // The handlers just dropped may have held the program's last reference to this controller. It
  // has then retired already and this does nothing; as its memory stays, the method can still run
  // to its end.
  view_.reset();
  object_gone();
  return S_OK;
}

// Where the program gets the controller and the responses to requests. None of its methods asks
// for an open session, so a response can still be made after Close().
class Environment final : public Object<ICoreWebView2Environment, &IID_ICoreWebView2Environment> {
 public:
  Environment() : Object(Kind::kEnvironment) {}

  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* done) override {
    if (HRESULT hr = enter("CreateCoreWebView2Controller"); FAILED(hr)) return hr;
    constexpr std::string_view kMethod = "ICoreWebView2Environment::CreateCoreWebView2Controller";
    if (done == nullptr) return refuse(kMethod, E_POINTER, "null handler");
    // The window has to exist already, since its client area is compared with the bounds and the
    // later steps minimize and drag it.
    if (!::IsWindow(parent)) return refuse(kMethod, E_INVALIDARG, "the parent is not a window");
    Session& s = session();
    if (s.controller_requested) {
      return refuse(kMethod, HRESULT_FROM_WIN32(ERROR_INVALID_STATE), "a second controller");
    }
    // Set now and not when the timer comes, so a second request is refused even before the first
    // controller exists. It is also what ends the first wait in run_page().
    s.controller_requested = true;
    s.parent = parent;
    auto handler = Ref<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>::share(done);
    // The controller is held by a local reference while Invoke runs. The program has to add its
    // own in the handler; otherwise the controller retires when the task ends and takes its view
    // along.
    if (!later(0, [handler] {
          auto controller = Ref<Controller>::adopt(new Controller);
          handler->Invoke(S_OK, controller.get());
        })) {
      return E_FAIL;
    }
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE
  CreateWebResourceResponse(IStream* body, int status, LPCWSTR reason, LPCWSTR headers,
                            ICoreWebView2WebResourceResponse** out) override {
    if (HRESULT hr = enter("CreateWebResourceResponse"); FAILED(hr)) return hr;
    if (out == nullptr) {
      return refuse("ICoreWebView2Environment::CreateWebResourceResponse", E_POINTER,
                    "null out pointer");
    }
    *out = new Response(body, status, reason != nullptr ? reason : L"",
                        headers != nullptr ? headers : L"");
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* version) override {
    return out_text("get_BrowserVersionString", version, L"0.0.0.0 stand-in");
  }
  HRESULT STDMETHODCALLTYPE
  add_NewBrowserVersionAvailable(ICoreWebView2NewBrowserVersionAvailableEventHandler* handler,
                                 EventRegistrationToken* token) override {
    if (HRESULT hr = enter("add_NewBrowserVersionAvailable"); FAILED(hr)) return hr;
    return add_handler("ICoreWebView2Environment::add_NewBrowserVersionAvailable", Event::kOther,
                       as_unknown(handler), token);
  }
  HRESULT STDMETHODCALLTYPE
  remove_NewBrowserVersionAvailable(EventRegistrationToken token) override {
    if (HRESULT hr = enter("remove_NewBrowserVersionAvailable"); FAILED(hr)) return hr;
    return remove_handler(token);
  }
};

// ---------------------------------------------------------------------------
// The page's side: raising events and reading what came back

struct SessionOver {};  // the controller was closed: the page is gone

// The script raises its events through here. Throwing leaves the step at whatever depth it is and
// ends in the catch of run_page(). The returned reference keeps the view usable while a handler
// runs, even if that handler closes the controller.
Ref<View> live_view() {
  Session& s = session();
  if (s.closed || s.view == nullptr) throw SessionOver{};
  return Ref<View>::share(s.view);
}

BOOL fire_navigation(std::wstring_view uri, BOOL by_user) {
  const Ref<View> view = live_view();
  // Each navigation takes the next id, starting at 1, and all handlers see the same args, so with
  // several the last one to call put_Cancel decides.
  auto args = Ref<NavigationArgs>::adopt(
      new NavigationArgs(std::wstring(uri), by_user, session().next_navigation++));
  for (const auto& handler :
       handlers_for<ICoreWebView2NavigationStartingEventHandler>(Event::kNavigationStarting)) {
    handler->Invoke(view.get(), args.get());
  }
  return args->cancel();
}

BOOL fire_new_window(std::wstring_view uri, BOOL by_user) {
  const Ref<View> view = live_view();
  auto args = Ref<NewWindowArgs>::adopt(new NewWindowArgs(std::wstring(uri), by_user));
  for (const auto& handler :
       handlers_for<ICoreWebView2NewWindowRequestedEventHandler>(Event::kNewWindow)) {
    handler->Invoke(view.get(), args.get());
  }
  // Read after the last handler has returned, since no deferral is offered that could bring the
  // answer later.
  return args->handled();
}

// What came back for one request. missing is for no answer at all; header_problem and body_problem
// describe a flawed one and leave the other fields filled, so that a report can show what was
// there next to what was wrong.
struct Served {
  std::string missing;  // why there is no answer at all; empty when there is one
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string header_problem;
  std::string body;
  std::string body_problem;

  const std::string* header(std::string_view name) const {
    // Finds the first header of that name, whatever its case. The pointer leads into headers, so
    // it must not outlive this object, and is null if there is none.
    for (const auto& [key, value] : headers) {
      if (same_text_ignoring_case(key, name)) return &value;
    }
    return nullptr;
  }
};

// "Name: value" lines joined by CRLF, as CreateWebResourceResponse takes them.
void read_headers(std::string_view text, Served& out) {
  // With "A: 1\r\nB:2" the first line ends at offset 4 and the text goes on at 6; no further CRLF
  // is found there, so the rest is the last line. The result is A with 1 and B with 2.
  while (!text.empty()) {
    const std::size_t end = text.find("\r\n");
    const std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 2);
    if (line.empty()) continue;
    const std::size_t colon = line.find(':');
    // A line is bad when it has no colon, nothing in front of it, or a lone CR or LF inside. It is
    // skipped and the others are still read; with several bad lines the last one is what the
    // report names.
    if (colon == std::string_view::npos || colon == 0 ||
        line.find_first_of("\r\n") != std::string_view::npos) {
      out.header_problem = "malformed header line " + json_string(line);
      continue;
    }
    out.headers.emplace_back(std::string(trimmed(line.substr(0, colon))),
                             std::string(trimmed(line.substr(colon + 1))));
  }
}

void read_body(IStream* stream, Served& out) {
  if (stream == nullptr) {
    out.body_problem = "no body stream";
    return;
  }
  // From where the stream stands, as the runtime reads it.
  std::vector<char> block(64 * 1024);
  for (;;) {
    ULONG got = 0;
    const HRESULT hr = stream->Read(block.data(), static_cast<ULONG>(block.size()), &got);
    if (FAILED(hr)) {
      out.body_problem = "IStream::Read failed with " + hex(hr);
      return;
    }
    out.body.append(block.data(), got);
    // Either sign counts as the end. A read that returned fewer bytes than asked for with S_OK
    // does not, so a stream that delivers in small pieces is read whole.
    if (hr == S_FALSE || got == 0) break;
    // All of this runs on the program's own window thread, so a stream without end would hang it.
    // Past 256 MiB (268435456 bytes) the reading is given up.
    if (out.body.size() > (std::size_t{256} << 20)) {
      out.body_problem = "the body does not end";
      return;
    }
  }
  // A stream left at its end by whoever filled it reads as empty.
  if (out.body.empty()) {
    STATSTG stat{};
    LARGE_INTEGER zero{};
    ULARGE_INTEGER position{};
    // Seeking by zero from the current place moves nothing and returns the position. Position
    // equal to size means that the program filled the stream and did not go back to its start. A
    // stream that is really empty has size 0 and is not reported here.
    if (SUCCEEDED(stream->Stat(&stat, STATFLAG_NONAME)) && stat.cbSize.QuadPart > 0 &&
        SUCCEEDED(stream->Seek(zero, STREAM_SEEK_CUR, &position))) {
      out.body_problem = "the stream gave no bytes (size " + std::to_string(stat.cbSize.QuadPart) +
                         ", position " + std::to_string(position.QuadPart) + ")";
    }
  }
}

Served fetch(std::wstring_view uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) {
  Served out;
  const Ref<View> view = live_view();
  Session& s = session();
  // Only addresses a filter covers reach the program; the rest would go to the network.
  const bool covered = std::any_of(s.filters.begin(), s.filters.end(), [&](const auto& filter) {
    // A filter fits when it is for all contexts or for this one and its pattern covers the whole
    // address, not just a part.
    return (filter.second == COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL || filter.second == context) &&
           wildcard_match(filter.first, uri);
  });
  if (!covered) {
    out.missing = "no request filter covers " + utf8(uri);
    return out;
  }
  const auto handlers =
      handlers_for<ICoreWebView2WebResourceRequestedEventHandler>(Event::kWebResourceRequested);
  if (handlers.empty()) {
    out.missing = "no WebResourceRequested handler";
    return out;
  }
  auto request = Ref<Request>::adopt(new Request(std::wstring(uri), L"GET"));
  auto args = Ref<ResourceArgs>::adopt(new ResourceArgs(request, context));
  // All handlers run before the answer is looked at, and put_Response replaces what was there, so
  // the last one set counts. args holds the response while it is read below.
  for (const auto& handler : handlers) handler->Invoke(view.get(), args.get());
  const Response* response = args->response();
  if (response == nullptr) {
    out.missing = "the handler set no response";
    return out;
  }
  out.status = response->status();
  read_headers(utf8(response->headers()), out);
  read_body(response->body(), out);
  return out;
}

std::string describe(const Served& served) {
  // When there was no answer the other fields hold only defaults, so the reason stands alone.
  if (!served.missing.empty()) return served.missing;
  const std::string* type = served.header("Content-Type");
  std::string out = "status " + std::to_string(served.status) + ", " +
                    std::to_string(served.body.size()) + " bytes, Content-Type " +
                    (type != nullptr ? *type : "(none)");
  if (!served.header_problem.empty()) out += ", " + served.header_problem;
  if (!served.body_problem.empty()) out += ", " + served.body_problem;
  return out;
}

// The page's <script> elements, as far as the policy cares about them.
struct ScriptTag {
  // Empty for an inline script; blocked_by() tells the two sorts apart by that.
  std::string src;
  std::string nonce;
};

std::string attribute(std::string_view tag, std::string_view name) {
  // Searched in lower case but cut from the original, because an address and a nonce must keep
  // their case. name itself has to be given in lower case.
  const std::string lower_tag = lowered(tag);
  for (std::size_t at = lower_tag.find(name); at != std::string::npos;
       at = lower_tag.find(name, at + 1)) {
    const std::size_t after = at + name.size();
    // A name counts only behind white space and directly before "=". In data-src="a" src="b" the
    // first src follows a dash and is passed over, and b is returned. The tag starts right behind
    // "<script", so its first attribute has its space in front as well.
    const bool starts = at > 0 && (lower_tag[at - 1] == ' ' || lower_tag[at - 1] == '\t' ||
                                   lower_tag[at - 1] == '\n' || lower_tag[at - 1] == '\r');
    if (!starts || after >= tag.size() || tag[after] != '=') continue;
    std::size_t from = after + 1;
    if (from < tag.size() && (tag[from] == '"' || tag[from] == '\'')) {
      const char quote = tag[from++];
      const std::size_t end = tag.find(quote, from);
      // If the closing quote is missing, the rest of the tag is taken. Either kind of quote ends
      // only with its own kind, so the other may appear inside.
      return std::string(tag.substr(from, end == std::string_view::npos ? end : end - from));
    }
    // Without quotes the value runs to the next white space or to the end of the tag.
    const std::size_t end = tag.find_first_of(" \t\r\n>", from);
    return std::string(tag.substr(from, end == std::string_view::npos ? end : end - from));
  }
  return {};
}

std::vector<ScriptTag> script_tags(std::string_view html) {
  std::vector<ScriptTag> out;
  const std::string lower_html = lowered(html);
  for (std::size_t at = lower_html.find("<script"); at != std::string::npos;
       at = lower_html.find("<script", at + 1)) {
    const std::size_t end = html.find('>', at);
    if (end == std::string_view::npos) break;
    // 7 is the length of "<script", so the tag handed on holds just the attributes, without the
    // ">". For a plain inline script it is empty and both fields stay empty.
    const std::string_view tag = html.substr(at + 7, end - at - 7);
    out.push_back({attribute(tag, "src"), attribute(tag, "nonce")});
  }
  return out;
}

// Whether a browser would run the script under this policy; empty when it would.
std::string blocked_by(std::string_view policy, const ScriptTag& script) {
  std::map<std::string, std::vector<std::string>> directives;
  std::size_t at = 0;
  // Each round takes the part up to the next ";" and moves behind it; for the last part end is the
  // size, so at goes one past it and the loop stops. A ";" at the very end leaves one empty part,
  // which has no words and is skipped.
  while (at <= policy.size()) {
    std::size_t end = policy.find(';', at);
    if (end == std::string_view::npos) end = policy.size();
    std::string_view part = trimmed(policy.substr(at, end - at));
    at = end + 1;
    std::vector<std::string> words;
    while (!part.empty()) {
      // Cuts the part at spaces: "script-src 'self' 'nonce-a'" becomes three words, of which the
      // first names the directive and the other two are its sources. Trimming after each cut
      // swallows runs of spaces.
      const std::size_t space = part.find(' ');
      words.emplace_back(part.substr(0, space));
      part = space == std::string_view::npos ? std::string_view{} : trimmed(part.substr(space));
    }
    if (words.empty()) continue;
    const std::string name = lowered(words.front());
    words.erase(words.begin());
    directives.try_emplace(name, std::move(words));  // the first of a name counts
  }
  const std::vector<std::string>* sources = nullptr;
  std::string governing;
  // The most specific directive present decides alone, and the others are not added to it: with
  // default-src 'self' and script-src 'none' only the second counts.
  for (const char* name : {"script-src-elem", "script-src", "default-src"}) {
    if (auto found = directives.find(name); found != directives.end()) {
      sources = &found->second;
      governing = name;
      break;
    }
  }
  // None of the three is there, so the policy does not limit scripts.
  if (sources == nullptr) return {};
  auto has = [&](std::string_view word) {
    return std::any_of(sources->begin(), sources->end(),
                       [&](const std::string& s) { return same_text_ignoring_case(s, word); });
  };
  // Either a nonce or a hash turns 'unsafe-inline' off, as in browsers, but only a hash can cover
  // an inline script without a matching nonce. So the two are asked for separately.
  const bool has_nonce_or_hash = std::any_of(sources->begin(), sources->end(), [](auto& s) {
    const std::string l = lowered(s);
    return l.starts_with("'nonce-") || l.starts_with("'sha256-") || l.starts_with("'sha384-") ||
           l.starts_with("'sha512-");
  });
  const bool has_hash = std::any_of(sources->begin(), sources->end(), [](auto& s) {
    const std::string l = lowered(s);
    return l.starts_with("'sha256-") || l.starts_with("'sha384-") || l.starts_with("'sha512-");
  });
  // A matching nonce settles the matter for inline and loaded scripts alike, so it comes before
  // the rest. The comparison is exact, unlike that of the keywords.
  if (!script.nonce.empty() && std::find(sources->begin(), sources->end(),
                                         "'nonce-" + script.nonce + "'") != sources->end()) {
    return {};
  }
  const std::string what = script.src.empty() ? "an inline script" : "the script " + script.src;
  // With this keyword browsers do not look at 'self' or at addresses in the list, so the origin
  // test below must not be reached.
  if (has("'strict-dynamic'")) return governing + " has 'strict-dynamic' and no nonce for " + what;
  if (!script.src.empty()) {
    // One leading slash is a path on the page's own origin, two begin an address on another host.
    const bool same_origin = script.src.starts_with("/") && !script.src.starts_with("//");
    if (same_origin && (has("'self'") || has("https://app.localhost") ||
                        has("https://app.localhost/") || has("https:") || has("*"))) {
      return {};
    }
    return governing + " does not allow " + what;
  }
  // An inline script's hash cannot be told here without hashing it; a policy
  // with hashes is taken to cover it.
  if (has_hash) return {};
  if (!has_nonce_or_hash && has("'unsafe-inline'")) return {};
  return governing + " does not allow " + what +
         (script.nonce.empty() ? "" : " (nonce " + script.nonce + ")");
}

// The address of the page's entry script, "/assets/index-XXXX.js"; empty if none.
std::string entry_script(const std::vector<ScriptTag>& scripts) {
  for (const ScriptTag& script : scripts) {
    // The ending is tested without query and fragment: for "/assets/index-1.js?v=2" it looks at
    // "/assets/index-1.js". The src is then returned whole, since that is the address to fetch.
    // The first script that fits is taken.
    const std::string path = script.src.substr(0, script.src.find_first_of("?#"));
    if (path.starts_with("/") && !path.starts_with("//") && path.ends_with(".js"))
      return script.src;
  }
  return {};
}

void post_from_page(std::int64_t id, std::wstring_view source, std::string_view message) {
  const Ref<View> view = live_view();
  Session& s = session();
  // Recorded before the handlers run, because the program may reply from inside them, and
  // PostWebMessageAsJson would otherwise report the id as never sent.
  s.sent_ids.insert(id);
  // The runtime drops messages while they are switched off.
  if (!s.settings.web_message) return;
  // message is JSON already and goes in as it is: id 1 with {"cmd":"x"} becomes
  // {"id":1,"message":{"cmd":"x"}}. The program has to repeat the id in its reply.
  const std::string json =
      "{\"id\":" + std::to_string(id) + ",\"message\":" + std::string(message) + "}";
  auto args = Ref<MessageArgs>::adopt(new MessageArgs(std::wstring(source), wide(json)));
  // Read by the timer of the drag step: a move loop started inside a handler keeps this true while
  // timers go on being dispatched.
  s.delivering = true;
  for (const auto& handler :
       handlers_for<ICoreWebView2WebMessageReceivedEventHandler>(Event::kWebMessageReceived)) {
    handler->Invoke(view.get(), args.get());
  }
  s.delivering = false;
}

std::optional<Json> reply_to(std::int64_t id) {
  // Goes through the whole inbox, so a reply is found whenever it came, even during the delivery
  // itself. The first one for the id counts. The result is a copy, because the inbox may grow and
  // move its messages afterwards.
  for (const Json& message : session().inbox) {
    const Json* n = message.get("id");
    const Json* reply = message.get("reply");
    if (n != nullptr && reply != nullptr && n->is(Json::Type::kNumber) &&
        static_cast<std::int64_t>(n->number) == id) {
      return *reply;
    }
  }
  return std::nullopt;
}

// from is the inbox's size noted before the cause was posted, so an equal event from earlier does
// not count. Payloads are compared as values and not as text, so spacing and the order of members
// do not matter.
bool event_since(std::size_t from, std::string_view name, const Json& payload) {
  const auto& inbox = session().inbox;
  for (std::size_t i = from; i < inbox.size(); ++i) {
    const Json* events = inbox[i].get("events");
    if (events == nullptr || !events->is(Json::Type::kArray)) continue;
    for (const Json& event : events->items) {
      const Json* n = event.get("event");
      const Json* p = event.get("payload");
      if (n != nullptr && n->is(Json::Type::kString) && n->text == name && p != nullptr &&
          *p == payload) {
        return true;
      }
    }
  }
  return false;
}

// No reply, a reply without ok and an ok that is not a boolean all give false. A step that expects
// a refusal therefore also has to test that a reply came at all.
bool reply_ok(const std::optional<Json>& reply) {
  const Json* ok = reply ? reply->get("ok") : nullptr;
  return ok != nullptr && ok->is(Json::Type::kBool) && ok->boolean;
}

std::string reply_error(const std::optional<Json>& reply) {
  const Json* error = reply ? reply->get("error") : nullptr;
  return error != nullptr && error->is(Json::Type::kString) ? error->text : std::string();
}

std::string describe(const std::optional<Json>& reply) {
  // The text repeats the value of kAnswerMs, 10000 ms, and has to change with it.
  return reply ? dump(*reply) : "no reply within 10 s";
}

// ---------------------------------------------------------------------------
// The scripted page, as a coroutine resumed from the program's message loop.

class Script {
 public:
  struct promise_type {
    // The body starts at once and runs to its first co_await inside the call; after that timers
    // resume it. The returned Script holds no handle, as nobody waits for the coroutine or
    // destroys it: final_suspend does not suspend, so the frame frees itself at the end.
    Script get_return_object() noexcept { return {}; }
    std::suspend_never initial_suspend() noexcept { return {}; }
    std::suspend_never final_suspend() noexcept { return {}; }
    void return_void() noexcept {}
    void unhandled_exception() noexcept {
      // run_page() catches SessionOver itself, so what arrives here is some other failure, and the
      // remaining steps are not run.
      report().once("session", false, "the scripted page stopped on an unexpected exception");
    }
  };
};

// Resumes once `done` holds or `timeout_ms` has passed, looking every few
// milliseconds; yields true when `done` held. Without `done` it is a plain pause.
// After Close() the page is gone: resuming throws SessionOver unless `past_close`.
class Wait {
 public:
  Wait(std::function<bool()> done, DWORD timeout_ms, bool past_close = false)
      : done_(std::move(done)), timeout_ms_(timeout_ms), past_close_(past_close) {}

  // Suspends even if the condition already holds, so each wait gives the program's message loop at
  // least one turn.
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> handle) {
    handle_ = handle;
    deadline_ = ::GetTickCount64() + timeout_ms_;
    // Without a condition there is nothing to poll, so one timer takes the whole pause. Should it
    // tick a little before the deadline, short polls fill the rest.
    arm(done_ ? kPollMs : timeout_ms_);
  }
  bool await_resume() const {
    // The exception is thrown here because this is where control comes back into the script's
    // body, under its try block. met_ is false after a timeout and for a plain pause.
    if (session().closed && !past_close_) throw SessionOver{};
    return met_;
  }

 private:
  void arm(DWORD ms) {
    // Holding this is allowed because the Wait lives in the suspended coroutine's frame and stays
    // at its address until the script is resumed. Each tick either resumes or sets the next timer,
    // so at most one is running for a wait.
    later(ms, [this] {
      // Looked at before the clock, so a condition that holds on the last look still counts as
      // met.
      met_ = done_ && done_();
      if (met_ || (session().closed && !past_close_) || ::GetTickCount64() >= deadline_) {
        handle_.resume();  // may end the coroutine and this object with it
        return;
      }
      arm(kPollMs);
    });
  }

  std::function<bool()> done_;
  DWORD timeout_ms_;
  bool past_close_;
  std::coroutine_handle<> handle_;
  ULONGLONG deadline_ = 0;
  bool met_ = false;
};

Wait pause(DWORD ms) {
  return Wait(nullptr, ms);
}
Wait next_turn() {
  // Puts the next step into a later message, so that the program can first deal with what the last
  // step set off and the step does not run inside the previous one's handling.
  return pause(0);
}

bool in_move_loop() {
  GUITHREADINFO info{};
  // The call fails unless the size is filled in first. A failure reads as no move loop.
  info.cbSize = sizeof info;
  return ::GetGUIThreadInfo(session().thread, &info) && (info.flags & GUI_INMOVESIZE) != 0;
}

std::optional<DWORD> hold_ms() {
  // An unset or empty variable, or a value too long for the buffer, means no hold at all. "5000"
  // gives 5000; text that does not start with a number gives 0, which is still a hold, with its
  // report line, but over at once.
  wchar_t value[32];
  const DWORD size = ::GetEnvironmentVariableW(L"MK_STANDIN_HOLD_MS", value, std::size(value));
  if (size == 0 || size >= std::size(value)) return std::nullopt;
  return static_cast<DWORD>(std::wcstoul(value, nullptr, 10));
}

// What the program did between creating the controller and navigating.
void check_setup() {
  Session& s = session();
  Report& r = report();
  // run_page() has waited for the first Navigate, so the list is not empty. Later calls do not
  // change what is judged here.
  const std::wstring& uri = s.navigations.front();
  r.line("navigate", uri == kPageUri, utf8(uri));

  std::string filters;
  bool filtered = false;
  for (const auto& [pattern, context] : s.filters) {
    filters += (filters.empty() ? "" : ", ") + utf8(pattern) + " (" + std::to_string(context) + ")";
    // One filter with exactly this pattern is enough; others may be there and are only listed.
    filtered |= pattern == L"https://app.localhost/*";
  }
  r.line("filter", filtered, filters.empty() ? "no filter" : filters);

  const std::size_t before = s.scripts_before_navigate;
  // The count is tested first, so the two scripts exist when they are looked at. Their order
  // matters: the first has to define the internals, the second has to use the message channel.
  const bool scripts = before >= 2 &&
                       s.scripts[0].find(L"__MK_INTERNALS__") != std::wstring::npos &&
                       s.scripts[1].find(L"chrome.webview") != std::wstring::npos;
  std::string summary = std::to_string(before) + " before Navigate, " +
                        std::to_string(s.scripts.size() - before) + " after";
  for (std::size_t i = 0; i < s.scripts.size() && i < 2; ++i) {
    summary += "; script " + std::to_string(i + 1) + ": " + std::to_string(s.scripts[i].size()) +
               " characters";
  }
  r.line("scripts", scripts, summary);

  std::string handlers;
  bool all = true;
  for (const auto& [event, name] : {std::pair{Event::kWebResourceRequested, "WebResourceRequested"},
                                    std::pair{Event::kWebMessageReceived, "WebMessageReceived"},
                                    std::pair{Event::kNavigationStarting, "NavigationStarting"},
                                    std::pair{Event::kNewWindow, "NewWindowRequested"}}) {
    // A handler added only after Navigate shows as missing here, even if it is registered by now.
    const bool there = s.handlers_before_navigate.contains(event);
    all &= there;
    handlers += std::string(handlers.empty() ? "" : ", ") + name + (there ? "" : " missing");
  }
  r.line("handlers", all, handlers + " (before Navigate)");

  RECT client{};
  const bool window = ::GetClientRect(s.parent, &client) != FALSE;
  // A client rectangle starts at 0,0, so equal rectangles mean that the view fills the window
  // exactly. Both values are from now, so a resize since Navigate is fine if the program has
  // passed it on.
  const bool bounds_ok = s.bounds && window && ::EqualRect(&*s.bounds, &client);
  const bool opaque = s.background && s.background->A == 255;
  char colour[16] = "unset";
  if (s.background) {
    // Red, green, blue and alpha in two hex digits each: opaque black reads #000000ff. With the
    // sign and the terminator that is 10 of the 16 characters.
    std::snprintf(colour, sizeof colour, "#%02x%02x%02x%02x", s.background->R, s.background->G,
                  s.background->B, s.background->A);
  }
  std::string detail = "bounds ";
  detail += s.bounds ? std::to_string(s.bounds->left) + "," + std::to_string(s.bounds->top) + "," +
                           std::to_string(s.bounds->right) + "," + std::to_string(s.bounds->bottom)
                     : std::string("unset");
  detail += " (client " + std::to_string(client.right) + "x" + std::to_string(client.bottom) + ")";
  detail += ", visible " + std::string(!s.visible ? "unset" : *s.visible ? "TRUE" : "FALSE");
  detail += ", background " + std::string(colour);
  detail += s.asked_controller2 ? "" : ", Controller2 never asked for";
  detail += s.fetched_view ? "" : ", get_CoreWebView2 never called";
  // One line for several conditions: the detail names a missing call in words, while bounds,
  // visibility and colour are shown as values to compare.
  r.line("controller",
         bounds_ok && s.visible && *s.visible && opaque && s.asked_controller2 && s.fetched_view,
         detail);

  const SettingsValues& v = s.settings;
  auto flag = [](const char* name, BOOL on) { return std::string(name) + (on ? "=on" : "=off"); };
  const std::string settings =
      flag("script", v.script) + " " + flag("web-message", v.web_message) + " " +
      flag("dialogs", v.script_dialogs) + " " + flag("status-bar", v.status_bar) + " " +
      flag("dev-tools", v.dev_tools) + " " + flag("context-menus", v.context_menus) + " " +
      flag("host-objects", v.host_objects) + " " + flag("zoom", v.zoom_control) + " " +
      flag("error-page", v.error_page);
  // Script, messages and dialogs have to be on, status bar, context menus and zoom off. The other
  // three are listed but do not decide, so the program may choose them freely.
  r.line("settings",
         v.script && v.web_message && v.script_dialogs && !v.status_bar && !v.context_menus &&
             !v.zoom_control,
         settings);
}

void check_page_and_script() {
  Report& r = report();
  const Served page = fetch(kPageUri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT);
  const std::string* type = page.header("Content-Type");
  const std::string* csp = page.header("Content-Security-Policy");
  const std::vector<ScriptTag> scripts = script_tags(page.body);
  std::string blocked;
  for (const ScriptTag& script : scripts) {
    // Only the first script the policy would block is kept. Without a policy nothing is blocked
    // here, but page_ok then fails for the missing header.
    if (csp != nullptr && blocked.empty()) blocked = blocked_by(*csp, script);
  }
  // The type and the policy are tested for null before they are read, and the order of the terms
  // keeps it that way. A page without scripts can pass here; the "script" line then reports that
  // none was found.
  const bool page_ok = page.missing.empty() && page.status == 200 && page.header_problem.empty() &&
                       type != nullptr && type->starts_with("text/html") && csp != nullptr &&
                       csp->find("default-src") != std::string::npos && !page.body.empty() &&
                       blocked.empty();
  r.line("page", page_ok,
         describe(page) + ", CSP " + (csp != nullptr ? *csp : "(none)") +
             (blocked.empty() ? "" : "; " + blocked));

  const std::string src = entry_script(scripts);
  // Without an entry script there is nothing to fetch. If the page itself never came, its reason
  // is repeated, so that the line does not blame the page's contents.
  if (src.empty()) {
    r.line("script", false,
           page.missing.empty() ? "no src=\"/….js\" script in the page" : page.missing);
    return;
  }
  // The address is built as a browser would resolve a path on the page's origin, and the request
  // goes through the same filters and handlers as the page did.
  const Served script =
      fetch(std::wstring(kOrigin) + wide(src), COREWEBVIEW2_WEB_RESOURCE_CONTEXT_SCRIPT);
  const std::string* script_type = script.header("Content-Type");
  r.line("script",
         script.missing.empty() && script.status == 200 && script_type != nullptr &&
             script_type->find("javascript") != std::string::npos && !script.body.empty(),
         src + ": " + describe(script));
}

// The page's window as the program made it; its screen rectangle goes in the detail
// so that a test can crop a screenshot to it.
void check_window() {
  const HWND hwnd = session().parent;
  if (!::IsWindow(hwnd)) {
    report().line("window", false, "the controller's parent is no longer a window");
    return;
  }
  const LONG style = ::GetWindowLongW(hwnd, GWL_STYLE);
  RECT client{}, frame{};
  ::GetClientRect(hwnd, &client);
  ::GetWindowRect(hwnd, &frame);
  const UINT dpi = ::GetDpiForWindow(hwnd);
  const int width = client.right - client.left, height = client.bottom - client.top;
  // Rounded or truncated: either is a fair reading of 1280x720 at this DPI.
  auto fits = [&](int got, int logical) {
    // At DPI 144 both forms give 1920x1080. At 110 the width is 1466.67, so 1467 when rounded and
    // 1466 when cut off, and either passes.
    return got == ::MulDiv(logical, static_cast<int>(dpi), 96) ||
           got == logical * static_cast<int>(dpi) / 96;
  };
  wchar_t title[256] = L"";
  ::GetWindowTextW(hwnd, title, std::size(title));

  std::string problems;
  // Collects all the problems and does not stop at the first, so one line shows everything that is
  // wrong with the window.
  auto need = [&](bool condition, const char* what) {
    if (!condition) problems += std::string(problems.empty() ? "" : ", ") + what;
  };
  need((style & WS_POPUP) != 0, "no WS_POPUP");
  need((style & WS_MINIMIZEBOX) != 0, "no WS_MINIMIZEBOX");
  // WS_CAPTION is two bits, WS_BORDER and WS_DLGFRAME. Comparing with the whole value lets a
  // window with only one of them pass, which a test for non-zero would not.
  need((style & WS_CAPTION) != WS_CAPTION, "WS_CAPTION");
  need((style & WS_THICKFRAME) == 0, "WS_THICKFRAME");
  need((style & WS_MAXIMIZEBOX) == 0, "WS_MAXIMIZEBOX");
  need(::IsWindowVisible(hwnd) != FALSE, "not visible");
  need(fits(width, 1280) && fits(height, 720), "client size is not 1280x720 at this DPI");
  need(title[0] != L'\0', "no title");

  char numbers[160];
  std::snprintf(numbers, sizeof numbers, "%dx%d at DPI %u, style 0x%08lx, rect=%ld,%ld,%ld,%ld",
                width, height, dpi, static_cast<unsigned long>(style), frame.left, frame.top,
                frame.right, frame.bottom);
  report().line("window", problems.empty(),
                std::string(numbers) + ", title " + json_string(utf8(title)) +
                    (problems.empty() ? "" : "; " + problems));
}

Script run_page() {
  Session& s = session();
  Report& r = report();
  try {
    s.step = "controller";
    // If this or the next wait runs out the script ends, since the later steps need a controller
    // and a page. The session is never destroyed, so s and the lambdas that capture it stay valid
    // across suspensions.
    if (!co_await Wait([&] { return s.controller_requested; }, kAnswerMs)) {
      r.line("controller", false, "CreateCoreWebView2Controller was not called within 10 s");
      co_return;
    }
    s.step = "navigate";
    if (!co_await Wait([&] { return !s.navigations.empty(); }, kAnswerMs)) {
      r.line("navigate", false, "Navigate was not called within 10 s of the controller");
      co_return;
    }
    co_await next_turn();
    check_setup();

    s.step = "navigation-start";
    co_await next_turn();
    {
      // The page's own address has to go ahead, the opposite of what step "navigation-away" wants
      // from the same handler.
      const BOOL cancel = fire_navigation(kPageUri, FALSE);
      r.line("navigation-start", !cancel,
             utf8(kPageUri) + (cancel ? " was cancelled" : " went ahead"));
    }

    s.step = "page";
    co_await next_turn();
    check_page_and_script();

    s.step = "missing";
    co_await next_turn();
    {
      const Served missing =
          fetch(L"https://app.localhost/no-such-file.txt", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FETCH);
      // A path the page does not have is answered with the page itself, as the shell
      // answers it on every system (the page routes on its own).
      const std::string* type = missing.header("Content-Type");
      r.line("missing",
             missing.missing.empty() && missing.status == 200 && type != nullptr &&
                 type->find("text/html") != std::string::npos &&
                 missing.body.find("<html") != std::string::npos,
             describe(missing));
    }

    // Each call is one message from the page and the program's answer to it.
    auto call = [&](std::int64_t id, std::wstring_view source, std::string_view message) {
      // The message is delivered within this call; the reply may come during it or later, and
      // reply_to() finds both. id is captured by value because the parameter is gone by the time
      // the Wait looks. The steps ignore whether the wait was met and ask reply_to() again.
      post_from_page(id, source, message);
      return Wait([id] { return reply_to(id).has_value(); }, kAnswerMs);
    };

    s.step = "command";
    co_await next_turn();
    co_await call(1, kPageUri, R"({"cmd":"saved_dir_exists","args":{}})");
    {
      const auto reply = reply_to(1);
      const Json* value = reply ? reply->get("value") : nullptr;
      // Whether the directory exists depends on the machine, so true and false both pass and only
      // the type is tested.
      r.line("command", reply_ok(reply) && value != nullptr && value->is(Json::Type::kBool),
             describe(reply));
    }

    s.step = "listen";
    co_await next_turn();
    co_await call(2, kPageUri,
                  R"({"cmd":"plugin:event|listen","args":{"event":"standin-check","handler":7}})");
    {
      const auto reply = reply_to(2);
      const Json* value = reply ? reply->get("value") : nullptr;
      // The program has to give back the handler number that the message carried, 7.
      r.line("listen",
             reply_ok(reply) && value != nullptr && value->is(Json::Type::kNumber) &&
                 value->number == 7,
             describe(reply));
    }

    s.step = "event";
    co_await next_turn();
    {
      // Taken before the message is posted, as the event may already arrive during the delivery.
      const std::size_t from = s.inbox.size();
      const Json payload = *parse_json(R"({"n":1})");
      post_from_page(
          3, kPageUri,
          R"({"cmd":"plugin:event|emit","args":{"event":"standin-check","payload":{"n":1}}})");
      // Reply and event may come in either order, so they are waited for together. Each is looked
      // up once more afterwards, so that the line can tell which of the two is missing.
      co_await Wait(
          [&] { return reply_to(3).has_value() && event_since(from, "standin-check", payload); },
          kAnswerMs);
      const auto reply = reply_to(3);
      const bool delivered = event_since(from, "standin-check", payload);
      r.line("event", reply_ok(reply) && delivered,
             describe(reply) + (delivered ? ", event delivered"
                                          : ", no standin-check event with payload {\"n\":1}"));
    }

    s.step = "refused";
    co_await next_turn();
    co_await call(4, kPageUri, R"({"cmd":"plugin:updater|uninstall","args":{}})");
    {
      const auto reply = reply_to(4);
      // Here the refusal is what passes: a reply has to come, say that it is not ok, and carry
      // exactly this text.
      r.line("refused",
             reply && !reply_ok(reply) &&
                 reply_error(reply) == "Command plugin:updater|uninstall not allowed by ACL",
             describe(reply));
    }

    s.step = "foreign-origin";
    co_await next_turn();
    co_await call(5, kForeignUri,
                  R"({"cmd":"plugin:event|listen","args":{"event":"standin-check","handler":8}})");
    {
      const auto reply = reply_to(5);
      // The same command was accepted as message 2, so it is the source address that has to make
      // the difference. Only a part of the error text is looked for.
      r.line("foreign-origin",
             reply && !reply_ok(reply) &&
                 reply_error(reply).find("not allowed by ACL") != std::string::npos,
             utf8(kForeignUri) + ": " + describe(reply));
    }

    s.step = "navigation-away";
    co_await next_turn();
    {
      const BOOL cancel = fire_navigation(kAwayUri, FALSE);
      // Passes when the program cancelled: the page must not be replaced by a foreign one.
      r.line("navigation-away", cancel != FALSE,
             utf8(kAwayUri) + (cancel ? " was cancelled" : " went ahead"));
    }

    s.step = "new-window";
    co_await next_turn();
    {
      const BOOL handled = fire_new_window(kAwayUri, FALSE);
      r.line("new-window", handled != FALSE,
             utf8(kAwayUri) + (handled ? " handled" : " left to the runtime, which would open it"));
    }

    s.step = "window";
    co_await next_turn();
    check_window();

    s.step = "inner-size";
    co_await next_turn();
    co_await call(6, kPageUri, R"({"cmd":"plugin:window|inner_size","args":{}})");
    {
      const auto reply = reply_to(6);
      RECT client{};
      ::GetClientRect(s.parent, &client);
      const Json* value = reply ? reply->get("value") : nullptr;
      const Json* width = value != nullptr ? value->get("width") : nullptr;
      const Json* height = value != nullptr ? value->get("height") : nullptr;
      // Left and top of a client rectangle are 0, so right and bottom are its size. The rectangle
      // is read after the reply has come, and the numbers have to be equal, without rounding.
      r.line("inner-size",
             reply_ok(reply) && width != nullptr && height != nullptr &&
                 width->is(Json::Type::kNumber) && height->is(Json::Type::kNumber) &&
                 width->number == client.right && height->number == client.bottom,
             describe(reply) + ", client " + std::to_string(client.right) + "x" +
                 std::to_string(client.bottom));
    }

    s.step = "minimize";
    co_await next_turn();
    co_await call(7, kPageUri, R"({"cmd":"plugin:window|minimize","args":{}})");
    {
      const auto reply = reply_to(7);
      const HWND hwnd = s.parent;
      // The reply and the change of the window are waited for one after the other, as the program
      // may answer before the window is iconic.
      const bool iconic = co_await Wait([hwnd] { return ::IsIconic(hwnd) != FALSE; }, kIconicMs);
      ::ShowWindow(hwnd, SW_RESTORE);
      // A window that never became iconic passes this on the first look. The outcome is shown in
      // the detail but does not decide the check; the window is brought back because the following
      // steps drag and show it.
      const bool restored = co_await Wait([hwnd] { return ::IsIconic(hwnd) == FALSE; }, kIconicMs);
      r.line("minimize", reply_ok(reply) && iconic,
             describe(reply) + (iconic ? ", iconic" : ", never iconic within 2 s") +
                 (restored ? ", restored" : ", still iconic after SW_RESTORE"));
    }

    s.step = "drag";
    co_await next_turn();
    // A move loop entered from inside the handler would keep the handler, and this
    // step with it, from ever returning: a timer (which the loop still dispatches)
    // lets go of the mouse for it.
    later(kIconicMs, [] {
      Session& s = session();
      // By the time this ticks the handler may long have returned, or a loop may be running
      // outside it, which the step deals with itself. Only both conditions together mean a loop
      // inside the handler. The lambda captures nothing and fetches the session anew.
      if (s.delivering && in_move_loop()) {
        s.drag_in_handler = true;
        ::PostMessageW(s.parent, WM_LBUTTONUP, 0, 0);
      }
    });
    // If the handler runs the move loop itself, this does not come back until the timer above has
    // ended that loop; drag_in_handler then tells this case from the good one.
    co_await call(8, kPageUri, R"({"cmd":"plugin:window|start_dragging","args":{}})");
    if (s.drag_in_handler) {
      r.line("drag", false,
             "the move loop ran inside the WebMessageReceived handler; post WM_NCLBUTTONDOWN "
             "instead of sending it");
    } else {
      const auto reply = reply_to(8);
      // A drag is the system's move loop, which lasts until the mouse button comes
      // up; with no user to let go, it would outlive the window and swallow the
      // program's WM_QUIT. So the page lets go, as the user would.
      const bool entered = co_await Wait(in_move_loop, kIconicMs);
      // Stays true if no loop was seen within 2 s. That passes too, and the line then rests on the
      // reply alone.
      bool ended = true;
      if (entered) {
        ::PostMessageW(s.parent, WM_LBUTTONUP, 0, 0);
        ended = co_await Wait([] { return !in_move_loop(); }, kIconicMs);
      }
      r.line("drag", reply_ok(reply) && ended,
             describe(reply) + (!entered ? ", no move loop seen"
                                : ended  ? ", move loop ended on button release"
                                         : ", move loop still running after button release"));
    }

    // An extra step that runs only if the environment asks for it, for a look at the window from
    // outside while the program is idle.
    if (const std::optional<DWORD> hold = hold_ms()) {
      s.step = "hold";
      co_await next_turn();
      // Said when the hold begins, with where the window is now (a drag may have moved
      // it): a test takes its screenshot on this line.
      RECT frame{};
      ::GetWindowRect(s.parent, &frame);
      r.line("hold", true,
             "holding " + std::to_string(*hold) +
                 " ms from now, rect=" + std::to_string(frame.left) + "," +
                 std::to_string(frame.top) + "," + std::to_string(frame.right) + "," +
                 std::to_string(frame.bottom) + (::IsIconic(s.parent) ? ", iconic" : ""));
      // A plain pause does not poll, so a close during the hold is noticed by the script only when
      // its timer ticks; Close() itself has written its line, naming step "hold", by then.
      co_await pause(*hold);
    }

    s.step = "close";
    co_await next_turn();
    // Said before asking: the program may close before the message is even delivered.
    s.close_asked = true;
    r.line("close", true, "asked");
    post_from_page(9, kPageUri, R"({"cmd":"plugin:window|close","args":{}})");
    // past_close is set because the close is what is waited for here: without it a close in time
    // would throw and not give true. For success nothing is written, as Close() has said it
    // itself.
    if (!co_await Wait([&] { return s.closed; }, kAnswerMs, true)) {
      r.line("closed", false, "controller->Close() was not called within 10 s of the request");
    }
  } catch (const SessionOver&) {
    // Close() has said when it came.
  }
}

// What only the end of the process can tell.
void report_at_exit() {
  // Looks at the pointer and does not call session(), so a process that loaded the library without
  // using it is not given a session at its very end.
  if (g_session == nullptr) return;
  Session& s = *g_session;
  report().set_exiting();
  // Without a controller there was nothing to close or release.
  if (!s.controller_requested) return;
  if (!s.closed) {
    report().line("closed", false, "the process ended without controller->Close()");
    return;
  }
  if (!s.released_reported) {
    // Lists the kinds that are still held with their numbers, for example "1
    // ICoreWebView2Settings", which points to the reference the program forgot.
    std::string held;
    for (int i = 0; i < static_cast<int>(Kind::kCount); ++i) {
      if (const int n = g_live[i].load(); n > 0) {
        held += (held.empty() ? "" : ", ") + std::to_string(n) + " " + kKindNames[i];
      }
    }
    s.released_reported = true;
    report().line("released", false, "still held when the process ended: " + held);
  }
}

}  // namespace

extern "C" __declspec(dllexport) HRESULT STDMETHODCALLTYPE
    CreateWebViewEnvironmentWithOptionsInternal(
        bool, int runtime_type, PCWSTR user_data_folder, IUnknown*,
        ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
  constexpr std::string_view kMethod = "CreateWebViewEnvironmentWithOptionsInternal";
  if (handler == nullptr) return refuse(kMethod, E_POINTER, "null handler");
  Session& s = session();
  // A thread id is not 0, so 0 stands for no environment yet. One session serves one program, so a
  // second request is refused even after Close().
  if (s.thread != 0) {
    return refuse(kMethod, HRESULT_FROM_WIN32(ERROR_INVALID_STATE), "a second environment");
  }
  // Set before the program gets its first object, since enter() compares the caller of each method
  // with it.
  s.thread = ::GetCurrentThreadId();

  // A null or empty folder leaves usable false and fails the check. The environment is made all
  // the same, so the remaining steps can still be looked at.
  const std::wstring folder = user_data_folder != nullptr ? user_data_folder : L"";
  std::string state = "empty";
  bool usable = false;
  if (!folder.empty()) {
    // The runtime makes the folder when it is missing; failing that it fails.
    std::error_code error;
    // The forms with an error_code do not throw on a file system error, which matters here because
    // the caller is on the other side of a C interface.
    const bool existed = std::filesystem::is_directory(folder, error);
    if (!existed) std::filesystem::create_directories(folder, error);
    usable = std::filesystem::is_directory(folder, error);
    state = existed ? "exists" : usable ? "created" : "cannot be created: " + error.message();
  }
  report().line(
      "user-data", usable,
      utf8(folder) + " (" + state + ", runtime type " + std::to_string(runtime_type) + ")");

  // The real runtime needs a single-threaded apartment on the window thread.
  APTTYPE apartment{};
  APTTYPEQUALIFIER qualifier{};
  const HRESULT apt = ::CoGetApartmentType(&apartment, &qualifier);
  // The first single-threaded apartment of a process is its main one and has a type of its own, so
  // both count. A multithreaded apartment, or none, fails the check without stopping the run.
  const bool sta = SUCCEEDED(apt) && (apartment == APTTYPE_STA || apartment == APTTYPE_MAINSTA);
  report().line("apartment", sta,
                SUCCEEDED(apt) ? "apartment type " + std::to_string(apartment)
                               : "COM is not initialized on this thread (" + hex(apt) + ")");

  auto done = Ref<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>::share(handler);
  // As with the controller, the program gets its environment on a later turn and has to add a
  // reference in the handler to keep it.
  if (!later(0, [done] {
        auto environment = Ref<Environment>::adopt(new Environment);
        done->Invoke(S_OK, environment.get());
      })) {
    return E_FAIL;
  }
  // Runs up to its first wait within this call and from then on by timers, so the program gets its
  // S_OK without delay. It comes last, after the environment's own timer has been set.
  run_page();
  return S_OK;
}

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  // The program may release its objects up to the very end, so what is still held can be judged
  // only when the library goes. Attaching, and threads coming and going, need nothing.
  if (reason == DLL_PROCESS_DETACH) report_at_exit();
  return TRUE;
}
