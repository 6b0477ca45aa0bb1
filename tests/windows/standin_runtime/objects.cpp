// The runtime's side of the COM interfaces the program uses, and the browser behind them.
//
// The stand-in must never bring the program down: objects the program releases once too
// often are kept as empty shells and the misuse is reported, and every call from the
// wrong thread, after Close() or into a method the stand-in does not offer fails with a
// report line ("api") instead of doing anything.
#include "objects.hpp"

#include <objbase.h>
#include <objidl.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "report.hpp"
#include "text.hpp"

namespace mk::standin {
namespace {

// Changes ASCII letters only and ignores the locale: 'Q' becomes 'q', while digits, punctuation
// and the bytes of multibyte UTF-8 characters pass through as they are.
char lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The size check comes first because the loop indexes both views by the length of the first. Used
// for header names, where "content-type" and "Content-Type" must be found alike.
bool same_text_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The result points into the caller's text and owns nothing, so a caller that keeps it must copy
// it, as read_headers does. Text made of blanks only becomes empty.
std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// "*" stands for any run of characters, as in the runtime's request filters.
bool wildcard_match(std::wstring_view pattern, std::wstring_view text) {
  // star remembers the latest "*" and resume the text position it was tried from; npos in star
  // means there is nothing to fall back to. With "a*bc" against "abbc", the first "b" is matched
  // too early, the next comparison fails, and the search resumes one character later and succeeds.
  std::size_t p = 0, t = 0, star = std::wstring_view::npos, resume = 0;
  while (t < text.size()) {
    // The "*" is tested before plain equality, so a "*" in the pattern acts as a wildcard even
    // where the text has a "*" at that place.
    if (p < pattern.size() && pattern[p] == L'*') {
      // The star first stands for nothing: the pattern moves on while the text stays where it is.
      star = p++;
      resume = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p, ++t;
    } else if (star != std::wstring_view::npos) {
      // On a mismatch the latest star takes in one more character and the rest of the pattern is
      // tried again from there. Earlier stars need no second try, because the latest one can
      // absorb whatever they could have.
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == L'*') ++p;
  // Stars left over match the empty rest; any other character left over means the text ended too
  // soon. An empty pattern therefore matches only an empty text.
  return p == pattern.size();
}

// Gives the caller its own terminated copy from the COM task allocator, which the caller frees
// with CoTaskMemFree. On failure *out is not written.
HRESULT copy_out(std::wstring_view text, LPWSTR* out) {
  if (out == nullptr) return E_POINTER;
  // The one extra character is for the terminator, so an empty text still gives a valid, empty
  // string and not a null pointer.
  auto* copy = static_cast<wchar_t*>(::CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  if (copy == nullptr) return E_OUTOFMEMORY;
  // Copied by length because a wstring_view need not end in a terminator; the next line adds it.
  std::memcpy(copy, text.data(), text.size() * sizeof(wchar_t));
  copy[text.size()] = L'\0';
  *out = copy;
  return S_OK;
}

// ---------------------------------------------------------------------------
// Lifetimes and registrations

enum class Kind : int {
  // The values serve as indexes into both kKindNames and g_live, so a new kind has to be added at
  // the same position in the name table.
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
  kDownloadArgs,
  kPermissionArgs,
  kProcessFailedArgs,
  kContentLoadingArgs,
  // Must stay last: it is the number of kinds, which sizes g_live and ends the loop in
  // held_objects.
  kCount
};

// One name for each Kind, in the enum's order. These names also form the "Interface::Method" texts
// in reports and the ones MK_STANDIN_FAIL_CALL is compared with, so a changed name changes which
// call is made to fail.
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
    "ICoreWebView2DownloadStartingEventArgs",
    "ICoreWebView2PermissionRequestedEventArgs",
    "ICoreWebView2ProcessFailedEventArgs",
    "ICoreWebView2ContentLoadingEventArgs",
};

// Counts the objects of each kind that still have a reference, not those in memory: the
// constructor adds one and the last Release takes it away. Atomic because AddRef and Release do
// not check the calling thread.
std::atomic<int> g_live[static_cast<int>(Kind::kCount)];

// Adds up the counters one after another, so the total is exact only while no other thread is
// creating or releasing objects.
int live_objects() {
  int total = 0;
  for (const auto& count : g_live) total += count.load();
  return total;
}

// Run after each object's last Release and at the end of Close(), because either may be the moment
// when both conditions hold: closed, and nothing left alive.
void object_gone() {
  Session& s = session();
  // The released_reported flag keeps this to one line in a session; report_at_exit looks at the
  // same flag before it reports what is still held.
  if (s.closed && !s.released_reported && live_objects() == 0) {
    s.released_reported = true;
    report().line("released", true, "every stand-in object was released after Close()");
  }
}

// The handlers of events the stand-in never raises are declared only, not defined:
// being COM interfaces, they start with IUnknown's slots all the same.
template <class Handler>
IUnknown* as_unknown(Handler* handler) {
  // A static_cast needs the complete class to find its base, so it would not compile for a handler
  // type that is merely declared.
  return reinterpret_cast<IUnknown*>(handler);
}

// Stores a handler under a new token. The registration owns one reference, given back by
// remove_handler or drop_handlers. Callers have already passed enter, so only the two pointers
// remain to be checked.
HRESULT add_handler(std::string_view method, Event event, IUnknown* handler,
                    EventRegistrationToken* token) {
  if (handler == nullptr || token == nullptr) return refuse(method, E_POINTER, "null argument");
  Session& s = session();
  // Taken before the handler is stored, since the program may release its own reference as soon as
  // the add call returns.
  handler->AddRef();
  token->value = s.next_token++;
  s.registrations.push_back({event, token->value, handler});
  // Notes which events had a handler before the first Navigate. A handler added after it is still
  // registered and called, but its event is not entered here.
  if (s.navigations.empty()) s.handlers_before_navigate.insert(event);
  return S_OK;
}

// Tokens come from one counter shared by every event, so the token alone identifies the
// registration and the event need not be given.
HRESULT remove_handler(EventRegistrationToken token) {
  Session& s = session();
  for (auto it = s.registrations.begin(); it != s.registrations.end(); ++it) {
    if (it->token == token.value) {
      // The pointer is copied and the entry erased before Release, because releasing may run the
      // program's destructor, which may remove other handlers and change this list. The loop ends
      // right after it, as the iterator is no longer valid.
      IUnknown* handler = it->handler;
      s.registrations.erase(it);
      handler->Release();
      break;
    }
  }
  // An unknown or already removed token is not an error, so removing twice or after Close() still
  // succeeds.
  return S_OK;
}

void drop_handlers() {
  // The session's list is emptied before the first Release. A handler destroyed here that removes
  // its own registration then finds an empty list, and does not alter the vector being walked.
  std::vector<Registration> all = std::exchange(session().registrations, {});
  for (const Registration& r : all) r.handler->Release();
}

// A copy, so that a handler may remove itself (or Close()) while the event is raised.
template <class Handler>
std::vector<Ref<Handler>> handlers_for(Event event) {
  // Each entry holds a reference of its own, so a handler removed by an earlier one in the same
  // round stays alive and is still called. Handlers come out in the order they were registered.
  std::vector<Ref<Handler>> out;
  for (const Registration& r : session().registrations) {
    // The stored IUnknown pointer is cast back to the type it was registered with. Nothing checks
    // this at run time, so the event asked for must belong to Handler.
    if (r.event == event) out.push_back(Ref<Handler>::share(static_cast<Handler*>(r.handler)));
  }
  return out;
}

// ---------------------------------------------------------------------------
// Objects

// What a call named by MK_STANDIN_FAIL_CALL fails with: a refusal the runtime could give.
constexpr HRESULT kInjectedFailure = E_ACCESSDENIED;

// Spelled out: IID_IUnknown itself lives in libuuid, which the stand-in does not link.
constexpr GUID kIidUnknown = {
    0x00000000, 0x0000, 0x0000, {0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// Reference counting and QueryInterface for one interface and the ones it extends
// (their IIDs all answer with the same pointer: one chain of single bases). An object whose count
// reaches zero lets go of what it holds but its memory stays: a Release or a call too many is
// reported instead of crashing.
template <class Interface, const GUID*... Iids>
class Object : public Interface {
 public:
  // An object counts as live from construction. Its reference count also starts at one, and that
  // first reference belongs to whoever created it, which is why new objects are wrapped with
  // Ref::adopt and not Ref::share.
  explicit Object(Kind kind) : kind_(kind) { ++g_live[static_cast<int>(kind)]; }
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;
  // Release does not run this destructor; releasing what an object holds is the task of retire().
  virtual ~Object() = default;

  // Answers for IUnknown and the listed IIDs with one pointer and a new reference for the caller.
  // Any other interface gives E_NOINTERFACE and a null pointer, which is how a program finds out
  // that a newer interface is not there.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    // The fold tests every IID in the template list, so Settings, for instance, answers for four
    // versions of its interface.
    if (IsEqualIID(iid, kIidUnknown) || (IsEqualIID(iid, *Iids) || ...)) {
      *out = static_cast<Interface*>(this);
      this->AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override {
    // A count of zero stays at zero: an object whose contents are gone cannot be brought back by a
    // late AddRef.
    if (refs_.load() == 0) {
      report().once("api", false, std::string(name()) + "::AddRef on an object already released");
      return 0;
    }
    return ++refs_;
  }
  ULONG STDMETHODCALLTYPE Release() override {
    // Without this test the unsigned count would wrap from zero to its largest value, and the
    // object would look alive again.
    if (refs_.load() == 0) {
      report().once("api", false, std::string(name()) + "::Release: one Release too many");
      return 0;
    }
    const ULONG left = --refs_;
    if (left == 0) {
      // Runs while this object is still counted as live. Releasing what it holds can bring other
      // objects to zero and call object_gone from within, and the "released" line must not appear
      // before the outer object is gone too.
      retire();
      --g_live[static_cast<int>(kind_)];
      // Must follow the decrement above, or the last object would still see itself in the total.
      object_gone();
    }
    return left;
  }

 protected:
  // Lets go of everything the object holds; called once, when the count reaches zero.
  virtual void retire() {}

  // The name of the base interface, whichever version declares the method: a view's
  // add_DownloadStarting goes through enter as "ICoreWebView2::add_DownloadStarting".
  const char* name() const { return kKindNames[static_cast<int>(kind_)]; }

  // What every method of the program's goes through first.
  HRESULT enter(std::string_view method, bool needs_open = false) const {
    // The full name, such as "ICoreWebView2::Navigate", appears in the report and is what the
    // injected failure is matched against.
    const std::string full = std::string(name()) + "::" + std::string(method);
    // The checks go from the most basic misuse to the mildest, and the first that applies decides
    // the error code.
    if (refs_.load() == 0) return refuse(full, E_UNEXPECTED, "called on a released object");
    // The thread was recorded when the environment was created; each call that passes through here
    // must come from it.
    if (::GetCurrentThreadId() != session().thread) {
      return refuse(full, RPC_E_WRONG_THREAD, "called from a thread other than the window's");
    }
    // Only calls that ask for an open controller fail after Close(). Event arguments, responses
    // and handler removal leave needs_open false, so the program can still finish its cleanup.
    if (needs_open && session().closed) {
      return refuse(full, HRESULT_FROM_WIN32(ERROR_INVALID_STATE), "called after Close()");
    }
    // Checked last, so a failure is injected only into a call that would otherwise have been let
    // through, and misuse keeps its own error code. Every further call of the same method fails as
    // well.
    if (full == session().fail_call) {
      report().once("injected", true, full + " failed as asked (" + hex(kInjectedFailure) + ")");
      return kInjectedFailure;
    }
    return S_OK;
  }

  // A property the window sets: recorded, once the call may be made at all.
  template <class T, class V>
  HRESULT in_value(std::string_view method, T& field, V&& value) {
    // On refusal the field keeps its earlier value.
    if (HRESULT hr = enter(method); FAILED(hr)) return hr;
    // Forwarding lets a temporary be moved in, such as the stream reference that put_Content
    // passes.
    field = std::forward<V>(value);
    return S_OK;
  }
  // The counterpart for reading: nothing is written to *out unless the call is allowed and the
  // pointer is given. The value is copied by plain assignment without an AddRef, so a non-null
  // interface pointer must not be handed out this way.
  template <class T>
  HRESULT out_value(std::string_view method, T* out, const T& value, bool needs_open = false) {
    if (HRESULT hr = enter(method, needs_open); FAILED(hr)) return hr;
    if (out == nullptr)
      return refuse(std::string(name()) + "::" + std::string(method), E_POINTER,
                    "null out pointer");
    *out = value;
    return S_OK;
  }

  // As out_value, but for text: the caller receives a copy it must free. The view need only stay
  // valid during the call, so a temporary string may be passed.
  HRESULT out_text(std::string_view method, LPWSTR* out, std::wstring_view value,
                   bool needs_open = false) {
    if (HRESULT hr = enter(method, needs_open); FAILED(hr)) return hr;
    if (out == nullptr)
      return refuse(std::string(name()) + "::" + std::string(method), E_POINTER,
                    "null out pointer");
    return copy_out(value, out);
  }

  // Does not go through enter, so a call to a missing method is treated the same on any thread and
  // after Close().
  HRESULT not_offered(std::string_view method) const {
    return unsupported(std::string(name()) + "::" + std::string(method));
  }

 private:
  // Starts at one for the creator's reference.
  std::atomic<ULONG> refs_{1};
  // Fixed at construction, so the counter raised there is the same one lowered at the last
  // Release.
  const Kind kind_;
};

// Asks a response whether it is one of ours, and for the object behind it.
constexpr GUID kIidStandinResponse = {
    0x5d1f0c3a, 0x7b2e, 0x4c61, {0x9a, 0x4f, 0x2e, 0x8b, 0x13, 0x6d, 0x70, 0xc5}};

// What the program answers a request with. The program creates it through the environment and sets
// it on ResourceArgs; raise_resource_request then reads the status, headers and body through the
// plain accessors below.
class Response final
    : public Object<ICoreWebView2WebResourceResponse, &IID_ICoreWebView2WebResourceResponse> {
 public:
  // The stream is shared, not taken over: the caller keeps its own reference and may release it
  // after creation.
  Response(IStream* body, int status, std::wstring reason, std::wstring headers)
      : Object(Kind::kResponse),
        body_(Ref<IStream>::share(body)),
        status_(status),
        reason_(std::move(reason)),
        headers_(std::move(headers)) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out != nullptr && IsEqualIID(iid, kIidStandinResponse)) {
      *out = this;
      AddRef();
      return S_OK;
    }
    // Everything else goes to the shared implementation, including the null check on out.
    return Object::QueryInterface(iid, out);
  }

  // A null body is a valid answer and still returns S_OK; otherwise the caller gets a reference it
  // must release.
  HRESULT STDMETHODCALLTYPE get_Content(IStream** body) override {
    if (HRESULT hr = enter("get_Content"); FAILED(hr)) return hr;
    if (body == nullptr) return E_POINTER;
    *body = body_.get();
    if (*body != nullptr) (*body)->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Content(IStream* body) override {
    // Replaces the stream held before, whose reference is dropped by the assignment.
    return in_value("put_Content", body_, Ref<IStream>::share(body));
  }
  HRESULT STDMETHODCALLTYPE get_Headers(ICoreWebView2HttpResponseHeaders**) override {
    return not_offered("get_Headers");
  }
  HRESULT STDMETHODCALLTYPE get_StatusCode(int* status) override {
    return out_value("get_StatusCode", status, status_);
  }
  HRESULT STDMETHODCALLTYPE put_StatusCode(int status) override {
    return in_value("put_StatusCode", status_, status);
  }
  HRESULT STDMETHODCALLTYPE get_ReasonPhrase(LPWSTR* reason) override {
    return out_text("get_ReasonPhrase", reason, reason_);
  }
  HRESULT STDMETHODCALLTYPE put_ReasonPhrase(LPCWSTR reason) override {
    // A null reason is stored as an empty string, as building a std::wstring from a null pointer
    // is undefined.
    return in_value("put_ReasonPhrase", reason_, reason != nullptr ? reason : L"");
  }

  // These accessors are for the browser's side: no checks, no new reference. The pointer and the
  // string references are good only while the caller keeps the Response alive.
  IStream* body() const { return body_.get(); }
  int status() const { return status_; }
  const std::wstring& reason() const { return reason_; }
  const std::wstring& headers() const { return headers_; }

 private:
  // Only the stream is let go; the status and the texts are plain values and stay in the empty
  // shell.
  void retire() override { body_.reset(); }

  Ref<IStream> body_;
  int status_;
  std::wstring reason_;
  std::wstring headers_;
};

// The request shown to the program's handler. Address and method are fixed at construction, and
// the setters are not offered, so what the handler reads is exactly what the page asked for.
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

// Carries one request to the handlers and their response back. The handlers of one event share the
// same object, so the response set last is the one that counts.
class ResourceArgs final : public Object<ICoreWebView2WebResourceRequestedEventArgs,
                                         &IID_ICoreWebView2WebResourceRequestedEventArgs> {
 public:
  ResourceArgs(Ref<Request> request, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context)
      : Object(Kind::kResourceArgs), request_(std::move(request)), context_(context) {}

  // No null test on request_ is needed: it is given at construction and dropped only by retire(),
  // after which enter refuses the call.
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
    // Before any handler has set a response this gives a null pointer with S_OK.
    if (*response != nullptr) (*response)->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) override {
    if (HRESULT hr = enter("put_Response"); FAILED(hr)) return hr;
    // Null withdraws a response set earlier; if nothing is set afterwards, the request ends as one
    // without a response.
    if (response == nullptr) {
      response_.reset();
      return S_OK;
    }
    Response* ours = nullptr;
    // Success proves the object is a Response of this library and yields a pointer to the class,
    // with a reference already added.
    if (FAILED(response->QueryInterface(kIidStandinResponse, reinterpret_cast<void**>(&ours)))) {
      return refuse("ICoreWebView2WebResourceRequestedEventArgs::put_Response", E_INVALIDARG,
                    "the response was not made by CreateWebResourceResponse");
    }
    // Adopted, since QueryInterface has already added the reference; sharing it would leave one
    // too many and the response would count as held for good.
    response_ = Ref<Response>::adopt(ours);
    return S_OK;
  }
  // With no deferral on offer, a handler has to set its response before Invoke returns.
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral**) override {
    return not_offered("GetDeferral");
  }
  HRESULT STDMETHODCALLTYPE
  get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* context) override {
    return out_value("get_ResourceContext", context, context_);
  }

  // Borrowed from this object: the caller must keep the arguments alive for as long as it reads
  // the response.
  Response* response() const { return response_.get(); }

 private:
  // Drops the references early so that a request or response held only through these arguments is
  // not reported as still alive.
  void retire() override {
    request_.reset();
    response_.reset();
  }

  Ref<Request> request_;
  Ref<Response> response_;
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT context_;
};

// One message from the page, kept as JSON text. The handler may take that text as it is or ask for
// the string form.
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
    const Json message = Json::parse(utf8(json_), nullptr, /*allow_exceptions=*/false);
    // The JSON text "hi", quotes included, gives the string hi; an object such as {"id":1} gives a
    // null pointer and E_INVALIDARG. Text that does not parse ends here too, because the parser
    // was told not to throw and returns a value that is no string.
    if (!message.is_string()) {
      *text = nullptr;
      return E_INVALIDARG;
    }
    return copy_out(wide(message.get<std::string>()), text);
  }

 private:
  std::wstring source_;
  std::wstring json_;
};

// Used for navigations of the page and of its frames alike. The handler's decision is read back
// through cancel() when all handlers have run.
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
    return in_value("put_Cancel", cancel_, cancel);
  }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) override {
    return out_value<UINT64>("get_NavigationId", id, id_);
  }

  BOOL cancel() const { return cancel_; }

 private:
  std::wstring uri_;
  BOOL by_user_;
  std::uint64_t id_;
  // Unless a handler objects, the navigation goes ahead.
  BOOL cancel_ = FALSE;
};

// Describes a page's wish for a new window. handled() tells the page's side afterwards whether the
// program dealt with it.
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
    // Since put_NewWindow is not offered, no window can have been set and the answer is null.
    return out_value<ICoreWebView2*>("get_NewWindow", view, nullptr);
  }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) override {
    return in_value("put_Handled", handled_, handled);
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

// Holds two separate decisions, cancel and handled, both FALSE at first, and
// raise_download_starting returns the two side by side.
class DownloadArgs final : public Object<ICoreWebView2DownloadStartingEventArgs,
                                         &IID_ICoreWebView2DownloadStartingEventArgs> {
 public:
  explicit DownloadArgs(std::wstring path) : Object(Kind::kDownloadArgs), path_(std::move(path)) {}

  HRESULT STDMETHODCALLTYPE get_DownloadOperation(ICoreWebView2DownloadOperation**) override {
    return not_offered("get_DownloadOperation");
  }
  HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* cancel) override {
    return out_value("get_Cancel", cancel, cancel_);
  }
  HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) override {
    return in_value("put_Cancel", cancel_, cancel);
  }
  HRESULT STDMETHODCALLTYPE get_ResultFilePath(LPWSTR* path) override {
    return out_text("get_ResultFilePath", path, path_);
  }
  HRESULT STDMETHODCALLTYPE put_ResultFilePath(LPCWSTR path) override {
    // A changed path is kept and can be read back, but it is not part of the outcome that is
    // returned.
    return in_value("put_ResultFilePath", path_, path != nullptr ? path : L"");
  }
  HRESULT STDMETHODCALLTYPE get_Handled(BOOL* handled) override {
    return out_value("get_Handled", handled, handled_);
  }
  HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) override {
    return in_value("put_Handled", handled_, handled);
  }
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral**) override {
    return not_offered("GetDeferral");
  }

  BOOL cancel() const { return cancel_; }
  BOOL handled() const { return handled_; }

 private:
  std::wstring path_;
  BOOL cancel_ = FALSE;
  BOOL handled_ = FALSE;
};

// Asks the program for a decision on one kind of permission; the state it leaves here is the
// result of the event.
class PermissionArgs final : public Object<ICoreWebView2PermissionRequestedEventArgs,
                                           &IID_ICoreWebView2PermissionRequestedEventArgs> {
 public:
  PermissionArgs(std::wstring uri, COREWEBVIEW2_PERMISSION_KIND kind)
      : Object(Kind::kPermissionArgs), uri_(std::move(uri)), kind_(kind) {}

  HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) override { return out_text("get_Uri", uri, uri_); }
  HRESULT STDMETHODCALLTYPE get_PermissionKind(COREWEBVIEW2_PERMISSION_KIND* kind) override {
    return out_value("get_PermissionKind", kind, kind_);
  }
  HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* by_user) override {
    return out_value("get_IsUserInitiated", by_user, TRUE);
  }
  HRESULT STDMETHODCALLTYPE get_State(COREWEBVIEW2_PERMISSION_STATE* state) override {
    return out_value("get_State", state, state_);
  }
  HRESULT STDMETHODCALLTYPE put_State(COREWEBVIEW2_PERMISSION_STATE state) override {
    return in_value("put_State", state_, state);
  }
  HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral**) override {
    return not_offered("GetDeferral");
  }

  COREWEBVIEW2_PERMISSION_STATE state() const { return state_; }

 private:
  std::wstring uri_;
  COREWEBVIEW2_PERMISSION_KIND kind_;
  // Stays at the default when no handler decides, so an untouched request can be told from an
  // allowed or a denied one.
  COREWEBVIEW2_PERMISSION_STATE state_ = COREWEBVIEW2_PERMISSION_STATE_DEFAULT;
};

// Offers the base interface alone: a program that queries for a later version gets E_NOINTERFACE
// and has to manage with the kind.
class ProcessFailedArgs final
    : public Object<ICoreWebView2ProcessFailedEventArgs, &IID_ICoreWebView2ProcessFailedEventArgs> {
 public:
  explicit ProcessFailedArgs(COREWEBVIEW2_PROCESS_FAILED_KIND kind)
      : Object(Kind::kProcessFailedArgs), kind_(kind) {}

  HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* kind) override {
    return out_value("get_ProcessFailedKind", kind, kind_);
  }

 private:
  COREWEBVIEW2_PROCESS_FAILED_KIND kind_;
};

// Ties the loading of a document to a navigation by its number, so the program can match it with
// the NavigationStarting event it saw before.
class ContentLoadingArgs final : public Object<ICoreWebView2ContentLoadingEventArgs,
                                               &IID_ICoreWebView2ContentLoadingEventArgs> {
 public:
  explicit ContentLoadingArgs(UINT64 navigation)
      : Object(Kind::kContentLoadingArgs), navigation_(navigation) {}

  HRESULT STDMETHODCALLTYPE get_IsErrorPage(BOOL* error_page) override {
    return out_value("get_IsErrorPage", error_page, FALSE);
  }
  HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) override {
    return out_value("get_NavigationId", id, navigation_);
  }

 private:
  UINT64 navigation_;
};

// Holds no values of its own. They live in the session, where the browser's side can read them
// without this object, and they remain after it has been released.
class Settings final : public Object<ICoreWebView2Settings4, &IID_ICoreWebView2Settings4,
                                     &IID_ICoreWebView2Settings3, &IID_ICoreWebView2Settings2,
                                     &IID_ICoreWebView2Settings> {
 public:
  Settings() : Object(Kind::kSettings) {}

// Defines one getter and setter pair over a BOOL in the session's settings. The names are turned
// into text with #, so reports and injected failures use the exact method name. Both refuse calls
// after Close(), and the setter stores the value as it was given.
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
  MK_STANDIN_SETTING(get_AreBrowserAcceleratorKeysEnabled, put_AreBrowserAcceleratorKeysEnabled,
                     accelerator_keys)
  MK_STANDIN_SETTING(get_IsPasswordAutosaveEnabled, put_IsPasswordAutosaveEnabled,
                     password_autosave)
  MK_STANDIN_SETTING(get_IsGeneralAutofillEnabled, put_IsGeneralAutofillEnabled, general_autofill)
#undef MK_STANDIN_SETTING

  HRESULT STDMETHODCALLTYPE get_UserAgent(LPWSTR* agent) override {
    return out_text("get_UserAgent", agent, L"Mozilla/5.0 (stand-in)", true);
  }
  HRESULT STDMETHODCALLTYPE put_UserAgent(LPCWSTR) override {
    return not_offered("put_UserAgent");
  }
};

// The page as the program sees it. Most calls only record something in the session, for the page's
// side to act on or check later; the raise_ functions at the end of the code bring events back the
// other way.
class View final : public Object<ICoreWebView2_4, &IID_ICoreWebView2_4, &IID_ICoreWebView2_3,
                                 &IID_ICoreWebView2_2, &IID_ICoreWebView2> {
 public:
  // The session keeps a plain pointer without a reference, so it does not keep the view alive;
  // retire() has to clear it.
  View() : Object(Kind::kView) { session().view = this; }

  HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) override {
    if (HRESULT hr = enter("get_Settings", true); FAILED(hr)) return hr;
    if (settings == nullptr)
      return refuse("ICoreWebView2::get_Settings", E_POINTER, "null out pointer");
    // Made at the first request and kept, so each later call hands out the same object with one
    // more reference.
    if (!settings_) settings_ = Ref<Settings>::adopt(new Settings);
    *settings = settings_.get();
    (*settings)->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) override {
    const auto& navigations = session().navigations;
    // The conditional yields a temporary string that lives until out_text has made its copy.
    return out_text("get_Source", uri, navigations.empty() ? L"about:blank" : navigations.back(),
                    true);
  }
  // Only records the address: nothing is loaded and no event is raised from inside this call.
  HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) override {
    if (HRESULT hr = enter("Navigate", true); FAILED(hr)) return hr;
    if (uri == nullptr) return refuse("ICoreWebView2::Navigate", E_INVALIDARG, "null address");
    Session& s = session();
    // Taken at the first navigation only, and before the address is added, as the empty list is
    // what marks the first. With two scripts added and neither completion delivered yet, the
    // figures are 2 and 0, which shows a program that did not wait.
    if (s.navigations.empty()) {
      s.scripts_before_navigate = s.scripts.size();
      s.scripts_completed_before_navigate = s.scripts_completed;
    }
    // From here on the list is not empty, so add_handler stops noting handlers as registered in
    // time.
    s.navigations.emplace_back(uri);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE NavigateToString(LPCWSTR) override {
    return not_offered("NavigateToString");
  }
  HRESULT STDMETHODCALLTYPE
  add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* handler,
                         EventRegistrationToken* token) override {
    // The pattern of every add_ method here: enter settles whether the call may be made, then
    // add_handler checks the arguments and stores the handler.
    if (HRESULT hr = enter("add_NavigationStarting", true); FAILED(hr)) return hr;
    return add_handler("ICoreWebView2::add_NavigationStarting", Event::kNavigationStarting, handler,
                       token);
  }
  HRESULT STDMETHODCALLTYPE remove_NavigationStarting(EventRegistrationToken token) override {
    return remove(token);
  }
  HRESULT STDMETHODCALLTYPE add_ContentLoading(ICoreWebView2ContentLoadingEventHandler* handler,
                                               EventRegistrationToken* token) override {
    if (HRESULT hr = enter("add_ContentLoading", true); FAILED(hr)) return hr;
    return add_handler("ICoreWebView2::add_ContentLoading", Event::kContentLoading, handler, token);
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
    if (HRESULT hr = enter("add_FrameNavigationStarting", true); FAILED(hr)) return hr;
    // The handler type is the same as for the page's own navigations; the separate Event value is
    // what keeps the two sets apart.
    return add_handler("ICoreWebView2::add_FrameNavigationStarting",
                       Event::kFrameNavigationStarting, handler, token);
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
    if (HRESULT hr = enter("add_PermissionRequested", true); FAILED(hr)) return hr;
    return add_handler("ICoreWebView2::add_PermissionRequested", Event::kPermissionRequested,
                       as_unknown(handler), token);
  }
  HRESULT STDMETHODCALLTYPE remove_PermissionRequested(EventRegistrationToken token) override {
    return remove(token);
  }
  HRESULT STDMETHODCALLTYPE add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* handler,
                                              EventRegistrationToken* token) override {
    if (HRESULT hr = enter("add_ProcessFailed", true); FAILED(hr)) return hr;
    return add_handler("ICoreWebView2::add_ProcessFailed", Event::kProcessFailed,
                       as_unknown(handler), token);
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
    // The text is copied and counted at once, even when its completion will later report a
    // refusal.
    s.scripts.emplace_back(script);
    // Without a handler there is nobody to tell, so no completion is queued and scripts_completed
    // does not rise for this script.
    if (done == nullptr) return S_OK;
    // Ids are taken from a counter, and only when a handler will receive one.
    const std::wstring id = std::to_wstring(s.next_script++);
    Ref<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler> handler =
        Ref<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler>::share(done);
    // Completed later, from the message loop, as the runtime does: a program that
    // navigates without waiting does so before any completion.
    const bool refused = refuse_scripts();
    // The lambda owns a reference to the handler and a copy of the id, since the program may
    // release its handler before the message loop gets to this step. The refusal was read when the
    // script was added, so a later change of the variable has no effect on it.
    if (!later(0, [handler, id, refused] {
          // Counted before the handler runs, so a program that navigates from inside its
          // completion handler has this script included as completed.
          ++session().scripts_completed;
          if (refused) {
            handler->Invoke(E_ACCESSDENIED, nullptr);
          } else {
            // The id's text belongs to the lambda, so the handler has to copy it if it needs it
            // after Invoke returns.
            handler->Invoke(S_OK, id.c_str());
          }
        })) {
      // If the step cannot be queued the handler will not be called, and the error code is the
      // only notice the program gets.
      return E_FAIL;
    }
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
  HRESULT STDMETHODCALLTYPE Reload() override {
    if (HRESULT hr = enter("Reload", true); FAILED(hr)) return hr;
    // Reloads are only counted; the list of navigations does not change.
    ++session().reloads;
    return S_OK;
  }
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
  // Nothing is ever loading, so the call has no effect beyond the usual checks.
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
    // Filters are kept with their context in the order added, duplicates included;
    // raise_resource_request needs just one that fits.
    session().filters.emplace_back(uri, context);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE RemoveWebResourceRequestedFilter(
      const LPCWSTR uri, const COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) override {
    if (HRESULT hr = enter("RemoveWebResourceRequestedFilter", true); FAILED(hr)) return hr;
    if (uri == nullptr) return E_INVALIDARG;
    // Removes every filter with the same text and the same context. The text is compared
    // literally, so a pattern does not remove others it would match. Finding none is not an error.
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

  // ICoreWebView2_2
  HRESULT STDMETHODCALLTYPE
  add_WebResourceResponseReceived(ICoreWebView2WebResourceResponseReceivedEventHandler* handler,
                                  EventRegistrationToken* token) override {
    return add_other("add_WebResourceResponseReceived", handler, token);
  }
  HRESULT STDMETHODCALLTYPE
  remove_WebResourceResponseReceived(EventRegistrationToken token) override {
    return remove(token);
  }
  HRESULT STDMETHODCALLTYPE
  NavigateWithWebResourceRequest(ICoreWebView2WebResourceRequest*) override {
    return not_offered("NavigateWithWebResourceRequest");
  }
  HRESULT STDMETHODCALLTYPE add_DOMContentLoaded(ICoreWebView2DOMContentLoadedEventHandler* handler,
                                                 EventRegistrationToken* token) override {
    return add_other("add_DOMContentLoaded", handler, token);
  }
  HRESULT STDMETHODCALLTYPE remove_DOMContentLoaded(EventRegistrationToken token) override {
    return remove(token);
  }
  HRESULT STDMETHODCALLTYPE get_CookieManager(ICoreWebView2CookieManager**) override {
    return not_offered("get_CookieManager");
  }
  HRESULT STDMETHODCALLTYPE get_Environment(ICoreWebView2Environment**) override {
    return not_offered("get_Environment");
  }

  // ICoreWebView2_3
  HRESULT STDMETHODCALLTYPE TrySuspend(ICoreWebView2TrySuspendCompletedHandler*) override {
    return not_offered("TrySuspend");
  }
  HRESULT STDMETHODCALLTYPE Resume() override { return not_offered("Resume"); }
  HRESULT STDMETHODCALLTYPE get_IsSuspended(BOOL* suspended) override {
    return out_value("get_IsSuspended", suspended, FALSE, true);
  }
  HRESULT STDMETHODCALLTYPE SetVirtualHostNameToFolderMapping(
      LPCWSTR, LPCWSTR, COREWEBVIEW2_HOST_RESOURCE_ACCESS_KIND) override {
    return not_offered("SetVirtualHostNameToFolderMapping");
  }
  HRESULT STDMETHODCALLTYPE ClearVirtualHostNameToFolderMapping(LPCWSTR) override {
    return not_offered("ClearVirtualHostNameToFolderMapping");
  }

  // ICoreWebView2_4
  HRESULT STDMETHODCALLTYPE add_FrameCreated(ICoreWebView2FrameCreatedEventHandler* handler,
                                             EventRegistrationToken* token) override {
    return add_other("add_FrameCreated", handler, token);
  }
  HRESULT STDMETHODCALLTYPE remove_FrameCreated(EventRegistrationToken token) override {
    return remove(token);
  }
  HRESULT STDMETHODCALLTYPE add_DownloadStarting(ICoreWebView2DownloadStartingEventHandler* handler,
                                                 EventRegistrationToken* token) override {
    if (HRESULT hr = enter("add_DownloadStarting", true); FAILED(hr)) return hr;
    return add_handler("ICoreWebView2_4::add_DownloadStarting", Event::kDownloadStarting,
                       as_unknown(handler), token);
  }
  HRESULT STDMETHODCALLTYPE remove_DownloadStarting(EventRegistrationToken token) override {
    return remove(token);
  }

 private:
  // Set MK_STANDIN_REFUSE_SCRIPTS and every script addition completes with a failure.
  static bool refuse_scripts() {
    wchar_t value[8];
    // A value too long for the buffer still gives a nonzero result, the size needed, so any
    // non-empty value switches the refusal on; an unset or empty variable leaves it off.
    return ::GetEnvironmentVariableW(L"MK_STANDIN_REFUSE_SCRIPTS", value, 8) != 0;
  }

  void retire() override {
    settings_.reset();
    // Cleared only if it still points here. Afterwards live_view finds no view and ends the page's
    // session instead of raising events on an empty shell.
    if (session().view == this) session().view = nullptr;
  }

  // Events the stand-in never raises are still registered, as the runtime would.
  template <class Handler>
  HRESULT add_other(std::string_view method, Handler* handler, EventRegistrationToken* token) {
    // For events that are accepted but not raised: each is filed under Event::kOther, which no
    // raise_ function looks up. The handler is still held, so it has to be removed, or dropped by
    // Close(), before it is released.
    if (HRESULT hr = enter(method, true); FAILED(hr)) return hr;
    return add_handler("ICoreWebView2::" + std::string(method), Event::kOther, as_unknown(handler),
                       token);
  }
  HRESULT remove(EventRegistrationToken token) {
    // Does not require an open controller, so a program may unregister after Close(); its handlers
    // are gone by then and the call simply succeeds. All removals share the one name in reports.
    if (HRESULT hr = enter("remove_*"); FAILED(hr)) return hr;
    return remove_handler(token);
  }

  // Empty until the program first asks for the settings.
  Ref<Settings> settings_;
};

// The runtime takes JSON only; a reply delivered twice would reach the page twice.
HRESULT View::PostWebMessageAsJson(LPCWSTR json) {
  if (HRESULT hr = enter("PostWebMessageAsJson", true); FAILED(hr)) return hr;
  constexpr std::string_view kMethod = "ICoreWebView2::PostWebMessageAsJson";
  if (json == nullptr) return refuse(kMethod, E_INVALIDARG, "null message");
  const std::string text = utf8(json);
  // Told not to throw, as an exception must not leave a COM method; bad text gives a discarded
  // value, tested next.
  Json message = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (message.is_discarded()) {
    // The quoted text is cut at 200 bytes to keep the report line short.
    return refuse(kMethod, E_INVALIDARG, "not JSON: " + text.substr(0, 200));
  }
  Session& s = session();
  // Only an object with a "reply" and an integer "id" counts as an answer, for example
  // {"reply":{},"id":7}. The contains tests come before the lookup of "id", so other messages pass
  // straight to the inbox.
  if (message.is_object() && message.contains("reply") && message.contains("id") &&
      message["id"].is_number_integer()) {
    const auto id = message["id"].get<std::int64_t>();
    // insert reports whether the id was new, so the first reply passes quietly and a second one to
    // the same id is reported.
    if (!s.answered_ids.insert(id).second) {
      report().once("api", false, "a second reply to id " + std::to_string(id) + ": " + text);
    }
  }
  // A duplicate is delivered as well, since the real page would get it too. The message is moved,
  // so it must not be used after this line.
  s.inbox.push_back(std::move(message));
  return S_OK;
}

// Owns the view and stands for its place in the window. Bounds, visibility, zoom and colour go
// into the session, where they can be checked after the controller has gone.
class Controller final : public Object<ICoreWebView2Controller4, &IID_ICoreWebView2Controller4,
                                       &IID_ICoreWebView2Controller3, &IID_ICoreWebView2Controller2,
                                       &IID_ICoreWebView2Controller> {
 public:
  // The view is created along with the controller, so session().view is set before the program
  // receives either.
  Controller() : Object(Kind::kController), view_(Ref<View>::adopt(new View)) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    // Notes that the program looked for the version with the background colour, even if it goes on
    // to set none.
    if (IsEqualIID(iid, IID_ICoreWebView2Controller2)) session().asked_controller2 = true;
    return Object::QueryInterface(iid, out);
  }

  HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* visible) override {
    // The session keeps an optional value, so "never set" stays distinct there while the program
    // reads the default, visible.
    return out_value("get_IsVisible", visible, session().visible.value_or(TRUE), true);
  }
  HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) override {
    if (HRESULT hr = enter("put_IsVisible", true); FAILED(hr)) return hr;
    session().visible = visible;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_Bounds(RECT* bounds) override {
    // Before the program has set any bounds this is an empty rectangle.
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
    // There is no focus to move, so a call that passes the checks succeeds without effect.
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
    // Records that the program has taken the view, set only when the call is going to succeed.
    session().fetched_view = true;
    *view = view_.get();
    (*view)->AddRef();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_DefaultBackgroundColor(COREWEBVIEW2_COLOR* color) override {
    // Opaque white until the program sets a colour.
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
  HRESULT STDMETHODCALLTYPE get_RasterizationScale(double* scale) override {
    return out_value("get_RasterizationScale", scale, 1.0, true);
  }
  HRESULT STDMETHODCALLTYPE put_RasterizationScale(double) override {
    return not_offered("put_RasterizationScale");
  }
  HRESULT STDMETHODCALLTYPE get_ShouldDetectMonitorScaleChanges(BOOL* on) override {
    return out_value("get_ShouldDetectMonitorScaleChanges", on, TRUE, true);
  }
  HRESULT STDMETHODCALLTYPE put_ShouldDetectMonitorScaleChanges(BOOL) override {
    return not_offered("put_ShouldDetectMonitorScaleChanges");
  }
  HRESULT STDMETHODCALLTYPE
  add_RasterizationScaleChanged(ICoreWebView2RasterizationScaleChangedEventHandler* h,
                                EventRegistrationToken* token) override {
    return add_other("add_RasterizationScaleChanged", h, token);
  }
  HRESULT STDMETHODCALLTYPE
  remove_RasterizationScaleChanged(EventRegistrationToken token) override {
    return remove(token);
  }
  HRESULT STDMETHODCALLTYPE get_BoundsMode(COREWEBVIEW2_BOUNDS_MODE* mode) override {
    return out_value("get_BoundsMode", mode, COREWEBVIEW2_BOUNDS_MODE_USE_RAW_PIXELS, true);
  }
  HRESULT STDMETHODCALLTYPE put_BoundsMode(COREWEBVIEW2_BOUNDS_MODE) override {
    return not_offered("put_BoundsMode");
  }
  HRESULT STDMETHODCALLTYPE get_AllowExternalDrop(BOOL* allowed) override {
    // Kept with the other switches in the session's settings, although the interface places it on
    // the controller.
    return out_value("get_AllowExternalDrop", allowed, session().settings.external_drop, true);
  }
  HRESULT STDMETHODCALLTYPE put_AllowExternalDrop(BOOL allowed) override {
    if (HRESULT hr = enter("put_AllowExternalDrop", true); FAILED(hr)) return hr;
    session().settings.external_drop = allowed;
    return S_OK;
  }

 private:
  // Does nothing more if Close() has already let the view go.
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

// Ends the session: the order is to mark it closed, report, drop the handlers, then the view. The
// controller itself lives on until the program releases it.
HRESULT Controller::Close() {
  if (HRESULT hr = enter("Close"); FAILED(hr)) return hr;
  Session& s = session();
  // A second Close() is harmless and adds no second report line, which is why enter is not asked
  // for an open controller above.
  if (s.closed) return S_OK;
  // Set before anything is released: handlers destroyed below may call back into these objects and
  // must find them closed, and object_gone reports only once this is set.
  s.closed = true;
  // close_asked tells an expected close from one in the middle of a step, and the second is
  // reported as a failure with the name of that step.
  if (s.close_asked) {
    report().line("closed", true, "controller closed");
  } else {
    report().line("closed", false,
                  "controller closed during step " + s.step + ", before the page asked");
  }
  // Handlers may hold the program's objects (and through them ours): the cycle ends here.
  drop_handlers();
  // Gives up the controller's own reference; the program may hold others. Dropping the handlers
  // may have released this controller for the last time, but its memory stays, so the member can
  // still be reached.
  view_.reset();
  // The controller still counts as live while its caller holds it, so in the usual case the line
  // is written later, by the last Release.
  object_gone();
  return S_OK;
}

// The first object the program gets. It makes the one controller and the responses, and its
// methods do not depend on the controller being open.
class Environment final : public Object<ICoreWebView2Environment, &IID_ICoreWebView2Environment> {
 public:
  Environment() : Object(Kind::kEnvironment) {}

  HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* done) override {
    if (HRESULT hr = enter("CreateCoreWebView2Controller"); FAILED(hr)) return hr;
    constexpr std::string_view kMethod = "ICoreWebView2Environment::CreateCoreWebView2Controller";
    if (done == nullptr) return refuse(kMethod, E_POINTER, "null handler");
    // A handle that is no window is refused at once, in the call itself and not through the
    // completion handler.
    if (!::IsWindow(parent)) return refuse(kMethod, E_INVALIDARG, "the parent is not a window");
    Session& s = session();
    // One controller for each session, because the session has one set of bounds, settings and
    // handlers. The flag stays set after Close(), so a new controller cannot follow.
    if (s.controller_requested) {
      return refuse(kMethod, HRESULT_FROM_WIN32(ERROR_INVALID_STATE), "a second controller");
    }
    // Also read at the end of the process, where a controller asked for but never closed is
    // reported.
    s.controller_requested = true;
    s.parent = parent;
    auto handler = Ref<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>::share(done);
    // Answered from the message loop, so the call returns before the handler runs; the lambda's
    // reference keeps the handler alive until then.
    if (!later(0, [handler] {
          // The local reference ends with the lambda. A program that does not add its own during
          // Invoke loses the controller, and the view with it, straight after.
          auto controller = Ref<Controller>::adopt(new Controller);
          handler->Invoke(S_OK, controller.get());
        })) {
      return E_FAIL;
    }
    return S_OK;
  }
  // The new response's first reference goes to the caller, who must release it. Null texts are
  // stored as empty ones, and the stream is shared with the caller.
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
    // Goes into the same list as the view's handlers, so Close() drops it too.
    return add_handler("ICoreWebView2Environment::add_NewBrowserVersionAvailable", Event::kOther,
                       as_unknown(handler), token);
  }
  HRESULT STDMETHODCALLTYPE
  remove_NewBrowserVersionAvailable(EventRegistrationToken token) override {
    if (HRESULT hr = enter("remove_NewBrowserVersionAvailable"); FAILED(hr)) return hr;
    return remove_handler(token);
  }
};

// The start of every raise_ function. After Close(), or with no view, it throws SessionOver, so no
// handler is called on a session that has ended. The reference returned keeps the view and what it
// holds in place even if a handler closes the controller during the event.
Ref<ICoreWebView2> live_view() {
  Session& s = session();
  if (s.closed || s.view == nullptr) throw SessionOver{};
  return Ref<ICoreWebView2>::share(s.view);
}

// "Name: value" lines joined by CRLF, as CreateWebResourceResponse takes them.
void read_headers(std::string_view text, Served& out) {
  // Each pass takes off one line, so the loop ends with the text. "A: 1\r\nB: 2" gives the pairs
  // A, 1 and B, 2.
  while (!text.empty()) {
    const std::size_t end = text.find("\r\n");
    const std::string_view line = text.substr(0, end);
    // Without a further CRLF the line above is all that remained, and the text becomes empty.
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 2);
    // A CRLF at the very end, or two in a row, is not counted as a problem.
    if (line.empty()) continue;
    const std::size_t colon = line.find(':');
    // A header needs a non-empty name before its colon, and a lone CR or LF inside a line shows
    // that lines were joined wrongly.
    if (colon == std::string_view::npos || colon == 0 ||
        line.find_first_of("\r\n") != std::string_view::npos) {
      // Written as a JSON string so that control characters show as escapes. A later bad line
      // replaces this text, and the good lines are kept either way.
      out.header_problem = "malformed header line " + Json(std::string(line)).dump();
      continue;
    }
    // Split at the first colon only, so "a: b:c" gives the value "b:c". The trimmed views are
    // copied, because the text they point into does not outlive the call.
    out.headers.emplace_back(std::string(trimmed(line.substr(0, colon))),
                             std::string(trimmed(line.substr(colon + 1))));
  }
}

// Reads the stream to its end into out.body. A failure is described in body_problem and does not
// throw; bytes read before it stay in the body.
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
    // Appended before the end is tested, since a stream may return its last bytes together with
    // S_FALSE.
    out.body.append(block.data(), got);
    // Either sign ends the reading, because some streams return S_OK with no bytes at their end.
    if (hr == S_FALSE || got == 0) break;
    // Stops a stream that keeps giving data at 256 MiB, that is 268435456 bytes; the test follows
    // the append, so the body can exceed this by up to one block.
    if (out.body.size() > (std::size_t{256} << 20)) {
      out.body_problem = "the body does not end";
      return;
    }
  }
  // A stream left at its end by whoever filled it reads as empty.
  if (out.body.empty()) {
    // STATFLAG_NONAME below leaves out the stream's name, which would otherwise have to be freed.
    STATSTG stat{};
    LARGE_INTEGER zero{};
    ULARGE_INTEGER position{};
    // A seek by zero from the current position moves nothing and only returns where the stream
    // stands. A stream of size zero is truly empty and gives no problem.
    if (SUCCEEDED(stream->Stat(&stat, STATFLAG_NONAME)) && stat.cbSize.QuadPart > 0 &&
        SUCCEEDED(stream->Seek(zero, STREAM_SEEK_CUR, &position))) {
      // A size of 120 at position 120, for example, shows that the stream was filled but not
      // rewound before it was handed over.
      out.body_problem = "the stream gave no bytes (size " + std::to_string(stat.cbSize.QuadPart) +
                         ", position " + std::to_string(position.QuadPart) + ")";
    }
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// The browser's side: raising events and reading what came back

const std::string* Served::header(std::string_view name) const {
  // The first header of that name wins. The pointer leads into this object's list, so it lasts
  // only as long as that list is unchanged; null means no such header.
  for (const auto& [key, value] : headers) {
    if (same_text_ignoring_case(key, name)) return &value;
  }
  return nullptr;
}

// Plays one request through the program and copies the answer into a Served. A request that never
// got a response returns early with the reason in missing, so the three causes can be told apart.
Served raise_resource_request(std::wstring_view uri, COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) {
  Served out;
  const Ref<ICoreWebView2> view = live_view();
  Session& s = session();
  // Only addresses a filter covers reach the program; the rest would go to the network.
  const bool covered = std::any_of(s.filters.begin(), s.filters.end(), [&](const auto& filter) {
    // A filter fits when its context is the same or is the one for all, and its pattern matches
    // the whole address.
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
  // Adopts the new object's first reference; the arguments take a second, so the request lives as
  // long as either.
  auto request = Ref<Request>::adopt(new Request(std::wstring(uri), L"GET"));
  auto args = Ref<ResourceArgs>::adopt(new ResourceArgs(request, context));
  // Handlers run one after another on this thread, and their return values are not looked at: the
  // response left in the arguments is the result.
  for (const auto& handler : handlers) handler->Invoke(view.get(), args.get());
  // Borrowed from args, which has to outlive the reading below.
  const Response* response = args->response();
  if (response == nullptr) {
    out.missing = "the handler set no response";
    return out;
  }
  out.status = response->status();
  out.reason = utf8(response->reason());
  read_headers(utf8(response->headers()), out);
  // Read only after every handler has returned, so the stream is consumed from where the last of
  // them left it.
  read_body(response->body(), out);
  return out;
}

// Hands one JSON message to the program as if the page had posted it, with source as the address
// it came from.
void raise_web_message(std::wstring_view source, std::string_view json) {
  const Ref<ICoreWebView2> view = live_view();
  Session& s = session();
  // With web messages switched off by the program, the message is dropped without a word and no
  // handler runs.
  if (!s.settings.web_message) return;
  auto args = Ref<MessageArgs>::adopt(new MessageArgs(std::wstring(source), wide(json)));
  // True exactly while handlers run, which lets a reply sent from inside the event be told from
  // one sent later.
  s.delivering = true;
  for (const auto& handler :
       handlers_for<ICoreWebView2WebMessageReceivedEventHandler>(Event::kWebMessageReceived)) {
    handler->Invoke(view.get(), args.get());
  }
  s.delivering = false;
}

// Asks the program about a navigation and returns whether it was cancelled. It does not add to the
// session's navigations, which hold only what the program itself asked for.
BOOL raise_navigation_starting(std::wstring_view uri, BOOL by_user) {
  const Ref<ICoreWebView2> view = live_view();
  // Each event uses up a navigation number, whether or not the navigation is then cancelled.
  auto args = Ref<NavigationArgs>::adopt(
      new NavigationArgs(std::wstring(uri), by_user, session().next_navigation++));
  for (const auto& handler :
       handlers_for<ICoreWebView2NavigationStartingEventHandler>(Event::kNavigationStarting)) {
    handler->Invoke(view.get(), args.get());
  }
  return args->cancel();
}

// TRUE means a handler took care of the request; with no handler the result is FALSE.
BOOL raise_new_window_requested(std::wstring_view uri, BOOL by_user) {
  const Ref<ICoreWebView2> view = live_view();
  auto args = Ref<NewWindowArgs>::adopt(new NewWindowArgs(std::wstring(uri), by_user));
  for (const auto& handler :
       handlers_for<ICoreWebView2NewWindowRequestedEventHandler>(Event::kNewWindow)) {
    handler->Invoke(view.get(), args.get());
  }
  return args->handled();
}

// As raise_navigation_starting, but for the handlers registered for frames. The numbers come from
// the same counter, so the two kinds of event never share one.
BOOL raise_frame_navigation_starting(std::wstring_view uri, BOOL by_user) {
  const Ref<ICoreWebView2> view = live_view();
  auto args = Ref<NavigationArgs>::adopt(
      new NavigationArgs(std::wstring(uri), by_user, session().next_navigation++));
  for (const auto& handler :
       handlers_for<ICoreWebView2NavigationStartingEventHandler>(Event::kFrameNavigationStarting)) {
    handler->Invoke(view.get(), args.get());
  }
  return args->cancel();
}

// Besides the two decisions it returns how many handlers ran, so "nobody was listening" differs
// from "a handler let the download go on", though both leave cancel at FALSE.
DownloadOutcome raise_download_starting(std::wstring_view path) {
  const Ref<ICoreWebView2> view = live_view();
  auto args = Ref<DownloadArgs>::adopt(new DownloadArgs(std::wstring(path)));
  const auto handlers =
      handlers_for<ICoreWebView2DownloadStartingEventHandler>(Event::kDownloadStarting);
  for (const auto& handler : handlers) handler->Invoke(view.get(), args.get());
  return {.handlers = handlers.size(), .cancel = args->cancel(), .handled = args->handled()};
}

// The default state comes back both when no handler is registered and when one ran without
// deciding.
COREWEBVIEW2_PERMISSION_STATE raise_permission_requested(std::wstring_view uri,
                                                         COREWEBVIEW2_PERMISSION_KIND kind) {
  const Ref<ICoreWebView2> view = live_view();
  auto args = Ref<PermissionArgs>::adopt(new PermissionArgs(std::wstring(uri), kind));
  for (const auto& handler :
       handlers_for<ICoreWebView2PermissionRequestedEventHandler>(Event::kPermissionRequested)) {
    handler->Invoke(view.get(), args.get());
  }
  return args->state();
}

// Only tells the program of the failure and returns how many handlers heard it; the session itself
// goes on unchanged.
std::size_t raise_process_failed(COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
  const Ref<ICoreWebView2> view = live_view();
  auto args = Ref<ProcessFailedArgs>::adopt(new ProcessFailedArgs(kind));
  const auto handlers = handlers_for<ICoreWebView2ProcessFailedEventHandler>(Event::kProcessFailed);
  for (const auto& handler : handlers) handler->Invoke(view.get(), args.get());
  return handlers.size();
}

// Meant to follow a navigation event, whose number it repeats: if that event took number 5, the
// counter stands at 6 and this one carries 5.
std::size_t raise_content_loading() {
  const Ref<ICoreWebView2> view = live_view();
  // The latest navigation's number, as NavigationStarting gave it.
  auto args = Ref<ContentLoadingArgs>::adopt(new ContentLoadingArgs(session().next_navigation - 1));
  const auto handlers =
      handlers_for<ICoreWebView2ContentLoadingEventHandler>(Event::kContentLoading);
  for (const auto& handler : handlers) handler->Invoke(view.get(), args.get());
  return handlers.size();
}

// The first reference passes to the returned Ref. When the caller lets that go, the environment
// stays alive only if the program has added a reference of its own.
Ref<ICoreWebView2Environment> make_environment() {
  return Ref<ICoreWebView2Environment>::adopt(new Environment);
}

// Lists the kinds that still have live objects, in the order of Kind, for example "1
// ICoreWebView2Controller, 2 ICoreWebView2WebResourceResponse". Empty when everything has been
// released.
std::string held_objects() {
  std::string held;
  for (int i = 0; i < static_cast<int>(Kind::kCount); ++i) {
    if (const int n = g_live[i].load(); n > 0) {
      held += (held.empty() ? "" : ", ") + std::to_string(n) + " " + kKindNames[i];
    }
  }
  return held;
}

}  // namespace mk::standin
