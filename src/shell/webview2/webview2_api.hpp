/*
 * Gives C++ code the binary shape of the WebView2 COM objects, so it can call them and be called
 * back without the SDK. Control starts with an environment, which asynchronously delivers a
 * controller bound to a parent window. The controller hands out the view, and the view gives
 * access to settings, scripting and events. Events come back through handler interfaces whose
 * Invoke receives an argument object to read or answer, for instance with a response built by the
 * environment. The kIid table at the end maps a C++ interface type to the identifier
 * QueryInterface needs, which is how newer numbered interfaces are reached from older pointers.
 */
#pragma once

// The WebView2 COM interfaces this program talks to, declared here because the
// cross build has no WebView2 SDK. Names, IIDs, method order and parameter
// types follow Microsoft's published WebView2 reference and its IDL-generated
// header; everything else (layout of this file, parameter names) is ours.
//
// A COM call goes through a vtable slot, not a name: one method missing or out
// of place and every later call lands in the wrong function with no error. So
// every interface declared below is complete, in published order, including
// the methods we never call. A test checks each IID and each method's slot
// against a table transcribed separately from the same published header.
//
// Interfaces we only pass through (event handlers we never register, argument
// objects we never open) are forward-declared and nothing more.

#include <oaidl.h>   // VARIANT, taken by ICoreWebView2::AddHostObjectToScript
#include <objidl.h>  // IStream
#include <unknwn.h>
#include <windows.h>

// mingw-w64 ships EventRegistrationToken in <eventtoken.h>; defining it a second
// time would clash with any other header that pulls that one in.
#if __has_include(<eventtoken.h>)
#include <eventtoken.h>
#else
// Stays at global scope, like the one in the system header, so the using-declaration below finds
// the same name in either branch. The struct is passed by value to the remove_ methods, so it has
// to remain exactly eight bytes with nothing added to it.
struct EventRegistrationToken {
  // Opaque to the host: an add_ method fills it in, and the matching remove_ method on the same
  // object takes it back. Keep one token per registration, because a token that is overwritten
  // leaves its handler with no way to be removed.
  __int64 value;
};
#endif

namespace mk::webview2 {

using ::EventRegistrationToken;

// Four bytes passed by value, with alpha first, so the member order is part of the calling
// convention. Opaque red is {255, 255, 0, 0}, while {0, 255, 0, 0} is fully transparent. This is
// not the layout of a GDI COLORREF, which keeps red in its lowest byte and has no alpha, so a cast
// between the two gives wrong colours.
struct COREWEBVIEW2_COLOR {
  BYTE A;
  BYTE R;
  BYTE G;
  BYTE B;
};

// The runtime reads these as 32-bit integers, hence the fixed underlying type.
enum COREWEBVIEW2_WEB_RESOURCE_CONTEXT : int {
  // Useful as a filter value that matches whatever the kind of resource. The values after it
  // narrow a filter to one kind, such as 1 for documents alone.
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL = 0,
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT = 1,
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_STYLESHEET = 2,
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_IMAGE = 3,
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_MEDIA = 4,
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FONT = 5,
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_SCRIPT = 6,
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_XML_HTTP_REQUEST = 7,
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_FETCH = 8,
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_TEXT_TRACK = 9,
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_EVENT_SOURCE = 10,
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_WEBSOCKET = 11,
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_MANIFEST = 12,
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_SIGNED_EXCHANGE = 13,
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_PING = 14,
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_CSP_VIOLATION_REPORT = 15,
  COREWEBVIEW2_WEB_RESOURCE_CONTEXT_OTHER = 16,
};

// Tells the page how focus arrived, so it can pick the element to focus: NEXT enters as a forward
// Tab would, PREVIOUS as Shift+Tab would, and PROGRAMMATIC as a plain request from the host.
enum COREWEBVIEW2_MOVE_FOCUS_REASON : int {
  COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC = 0,
  COREWEBVIEW2_MOVE_FOCUS_REASON_NEXT = 1,
  COREWEBVIEW2_MOVE_FOCUS_REASON_PREVIOUS = 2,
};

// Chooses the encoding CapturePreview writes into the caller's stream. PNG is lossless and JPEG is
// not.
enum COREWEBVIEW2_CAPTURE_PREVIEW_IMAGE_FORMAT : int {
  COREWEBVIEW2_CAPTURE_PREVIEW_IMAGE_FORMAT_PNG = 0,
  COREWEBVIEW2_CAPTURE_PREVIEW_IMAGE_FORMAT_JPEG = 1,
};

// Decides the unit of the rectangle given to put_Bounds. With raw pixels, a width of 800 covers
// 800 physical pixels. With the rasterization scale in use, the same 800 is multiplied by the
// scale, so at 1.5 it covers 1200. Switching the mode without converting the bounds therefore
// changes the size of the view.
enum COREWEBVIEW2_BOUNDS_MODE : int {
  COREWEBVIEW2_BOUNDS_MODE_USE_RAW_PIXELS = 0,
  COREWEBVIEW2_BOUNDS_MODE_USE_RASTERIZATION_SCALE = 1,
};

// The numbers do not run from strict to lax: the middle policy, DENY_CORS, has the highest value.
// Compare for equality and not with less-than or greater-than.
enum COREWEBVIEW2_HOST_RESOURCE_ACCESS_KIND : int {
  COREWEBVIEW2_HOST_RESOURCE_ACCESS_KIND_DENY = 0,
  COREWEBVIEW2_HOST_RESOURCE_ACCESS_KIND_ALLOW = 1,
  COREWEBVIEW2_HOST_RESOURCE_ACCESS_KIND_DENY_CORS = 2,
};

// Because the underlying type is fixed, a variable of this enum can hold any int, including a kind
// from a newer runtime that has no name here. A switch over it needs a default branch that gives
// such a value a deliberate answer.
enum COREWEBVIEW2_PERMISSION_KIND : int {
  COREWEBVIEW2_PERMISSION_KIND_UNKNOWN_PERMISSION = 0,
  COREWEBVIEW2_PERMISSION_KIND_MICROPHONE = 1,
  COREWEBVIEW2_PERMISSION_KIND_CAMERA = 2,
  COREWEBVIEW2_PERMISSION_KIND_GEOLOCATION = 3,
  COREWEBVIEW2_PERMISSION_KIND_NOTIFICATIONS = 4,
  COREWEBVIEW2_PERMISSION_KIND_OTHER_SENSORS = 5,
  COREWEBVIEW2_PERMISSION_KIND_CLIPBOARD_READ = 6,
  COREWEBVIEW2_PERMISSION_KIND_MULTIPLE_AUTOMATIC_DOWNLOADS = 7,
  COREWEBVIEW2_PERMISSION_KIND_FILE_READ_WRITE = 8,
  COREWEBVIEW2_PERMISSION_KIND_AUTOPLAY = 9,
  COREWEBVIEW2_PERMISSION_KIND_LOCAL_FONTS = 10,
  COREWEBVIEW2_PERMISSION_KIND_MIDI_SYSTEM_EXCLUSIVE_MESSAGES = 11,
  COREWEBVIEW2_PERMISSION_KIND_WINDOW_MANAGEMENT = 12,
};

// Zero means that the runtime decides, normally by prompting the user, and is not a refusal. Code
// that wants to refuse has to store DENY (2) explicitly, since a zeroed variable or an untouched
// request leaves the prompt in place.
enum COREWEBVIEW2_PERMISSION_STATE : int {
  COREWEBVIEW2_PERMISSION_STATE_DEFAULT = 0,
  COREWEBVIEW2_PERMISSION_STATE_ALLOW = 1,
  COREWEBVIEW2_PERMISSION_STATE_DENY = 2,
};

// Zero is a real and serious value, the exit of the whole browser process, so a zero-initialised
// variable cannot stand for "not read yet". Check the HRESULT of get_ProcessFailedKind before
// acting on the kind. Kinds 1 and 2 concern the renderer of the page, where a reload may be
// enough, whereas after kind 0 the view has to be created again.
enum COREWEBVIEW2_PROCESS_FAILED_KIND : int {
  COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED = 0,
  COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED = 1,
  COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE = 2,
  COREWEBVIEW2_PROCESS_FAILED_KIND_FRAME_RENDER_PROCESS_EXITED = 3,
  COREWEBVIEW2_PROCESS_FAILED_KIND_UTILITY_PROCESS_EXITED = 4,
  COREWEBVIEW2_PROCESS_FAILED_KIND_SANDBOX_HELPER_PROCESS_EXITED = 5,
  COREWEBVIEW2_PROCESS_FAILED_KIND_GPU_PROCESS_EXITED = 6,
  COREWEBVIEW2_PROCESS_FAILED_KIND_PPAPI_PLUGIN_PROCESS_EXITED = 7,
  COREWEBVIEW2_PROCESS_FAILED_KIND_PPAPI_BROKER_PROCESS_EXITED = 8,
  COREWEBVIEW2_PROCESS_FAILED_KIND_UNKNOWN_PROCESS_EXITED = 9,
};

// Declared in full below.
struct ICoreWebView2;
// The interfaces refer to each other in circles: the environment takes a handler whose Invoke
// takes a controller, the controller returns a view, and ICoreWebView2_2 returns the environment
// again. Pointers to incomplete types are enough for the signatures, so these names come first and
// the definitions can follow in any convenient order.
struct ICoreWebView2Controller;
struct ICoreWebView2Environment;
struct ICoreWebView2Settings;
struct ICoreWebView2WebResourceRequest;
struct ICoreWebView2WebResourceResponse;
struct ICoreWebView2WebResourceRequestedEventArgs;
struct ICoreWebView2WebMessageReceivedEventArgs;
struct ICoreWebView2NavigationStartingEventArgs;
struct ICoreWebView2NewWindowRequestedEventArgs;
struct ICoreWebView2HttpRequestHeaders;
struct ICoreWebView2HttpResponseHeaders;
struct ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler;
struct ICoreWebView2CreateCoreWebView2ControllerCompletedHandler;
struct ICoreWebView2WebResourceRequestedEventHandler;
struct ICoreWebView2WebMessageReceivedEventHandler;
struct ICoreWebView2NavigationStartingEventHandler;
struct ICoreWebView2NewWindowRequestedEventHandler;
struct ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler;
struct ICoreWebView2ExecuteScriptCompletedHandler;
struct ICoreWebView2DownloadStartingEventArgs;
struct ICoreWebView2PermissionRequestedEventArgs;
struct ICoreWebView2ProcessFailedEventArgs;
struct ICoreWebView2DownloadStartingEventHandler;
struct ICoreWebView2PermissionRequestedEventHandler;
struct ICoreWebView2ProcessFailedEventHandler;
struct ICoreWebView2ContentLoadingEventArgs;
struct ICoreWebView2ContentLoadingEventHandler;

// Only ever passed through: they hold a slot in a signature above, nothing more.
struct ICoreWebView2AcceleratorKeyPressedEventHandler;
// While a type is incomplete, the compiler knows neither its methods nor that it derives from
// IUnknown. A pointer to it can be passed on, or be null, but even Release does not compile on it.
// Using one of these means adding the whole interface, its IID and its kIid entry.
struct ICoreWebView2CallDevToolsProtocolMethodCompletedHandler;
struct ICoreWebView2CapturePreviewCompletedHandler;
struct ICoreWebView2ContainsFullScreenElementChangedEventHandler;
struct ICoreWebView2CookieManager;
struct ICoreWebView2DOMContentLoadedEventHandler;
// GetDeferral on four of the argument objects below returns this type. As it is incomplete here,
// code using this header cannot complete a deferral, so it has to settle its answer before Invoke
// returns and should not ask for one.
struct ICoreWebView2Deferral;
struct ICoreWebView2DevToolsProtocolEventReceiver;
struct ICoreWebView2DocumentTitleChangedEventHandler;
struct ICoreWebView2DownloadOperation;
struct ICoreWebView2FocusChangedEventHandler;
struct ICoreWebView2FrameCreatedEventHandler;
struct ICoreWebView2HistoryChangedEventHandler;
// Returned by GetHeaders and GetIterator on both header collections. With the type incomplete,
// headers are to be looked up by name through GetHeader and Contains and not enumerated.
struct ICoreWebView2HttpHeadersCollectionIterator;
struct ICoreWebView2MoveFocusRequestedEventHandler;
struct ICoreWebView2NavigationCompletedEventHandler;
struct ICoreWebView2NewBrowserVersionAvailableEventHandler;
struct ICoreWebView2RasterizationScaleChangedEventHandler;
struct ICoreWebView2ScriptDialogOpeningEventHandler;
struct ICoreWebView2SourceChangedEventHandler;
struct ICoreWebView2TrySuspendCompletedHandler;
struct ICoreWebView2WebResourceResponseReceivedEventHandler;
struct ICoreWebView2WindowCloseRequestedEventHandler;
struct ICoreWebView2WindowFeatures;
struct ICoreWebView2ZoomFactorChangedEventHandler;

// ---------------------------------------------------------------------------
// Environment, controller, view

struct ICoreWebView2Environment : public IUnknown {
  // Asynchronous: the HRESULT returned here says whether the request was accepted, and the
  // controller or a later error arrives through done->Invoke. That callback is delivered on the
  // calling thread, which therefore has to keep pumping window messages. Blocking there until the
  // controller exists would wait forever.
  virtual HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* done) = 0;
  // Builds a response without attaching it to anything; it takes effect once put_Response stores
  // it in the arguments of a request. Status and reason are separate, for example 200 and "OK",
  // and headers is a single string with one "Name: value" per line. The caller receives a
  // reference in out and has to release it.
  virtual HRESULT STDMETHODCALLTYPE
  CreateWebResourceResponse(IStream* body, int status, LPCWSTR reason, LPCWSTR headers,
                            ICoreWebView2WebResourceResponse** out) = 0;
  // As with other LPWSTR* results in these interfaces, the callee allocates the string and the
  // caller frees it with CoTaskMemFree. Neither delete nor free matches that allocator.
  virtual HRESULT STDMETHODCALLTYPE get_BrowserVersionString(LPWSTR* version) = 0;
  // Registration pattern shared by the add_ methods: the object takes its own reference on the
  // handler and writes a token. The caller may then drop its own reference, and the handler lives
  // until it is removed or the object lets go of it.
  virtual HRESULT STDMETHODCALLTYPE
  add_NewBrowserVersionAvailable(ICoreWebView2NewBrowserVersionAvailableEventHandler* handler,
                                 EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE
  remove_NewBrowserVersionAvailable(EventRegistrationToken token) = 0;
};

// IUnknown fills slots 0 to 2, so get_IsVisible is slot 3 and get_CoreWebView2, the last one here,
// is slot 25. Controller2 continues at 26. Interface structs like this must not gain a virtual
// destructor, a data member or a helper that is virtual, since each of those would change the
// layout the runtime expects.
struct ICoreWebView2Controller : public IUnknown {
  // BOOL is a 32-bit int and the callee writes all four bytes, so the receiving variable has to be
  // a BOOL and not a one-byte C++ bool.
  virtual HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* visible) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Bounds(RECT* bounds) = 0;
  // The rectangle is relative to the client area of the parent window and holds edges, not a size.
  // A view 800 wide and 600 high below a 40 pixel strip is {0, 40, 800, 640}. The view does not
  // follow its parent's size by itself, so the host sets this again whenever the parent is
  // resized.
  virtual HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ZoomFactor(double* factor) = 0;
  // A factor, not a percentage: 1.0 is normal size and 1.25 is 125 percent. It is separate from
  // the rasterization scale in Controller3, which follows the monitor.
  virtual HRESULT STDMETHODCALLTYPE put_ZoomFactor(double factor) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_ZoomFactorChanged(
      ICoreWebView2ZoomFactorChangedEventHandler* handler, EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_ZoomFactorChanged(EventRegistrationToken token) = 0;
  // Applies both values in one step. Calling put_Bounds and then put_ZoomFactor would let the page
  // be laid out once with the new size and the old zoom.
  virtual HRESULT STDMETHODCALLTYPE SetBoundsAndZoomFactor(RECT bounds, double factor) = 0;
  virtual HRESULT STDMETHODCALLTYPE MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON reason) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_MoveFocusRequested(
      ICoreWebView2MoveFocusRequestedEventHandler* handler, EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_MoveFocusRequested(EventRegistrationToken token) = 0;
  // GotFocus and LostFocus take the same handler type, and its arguments do not say which event
  // fired. Register two handler objects, or two configured differently, if the reaction has to
  // differ.
  virtual HRESULT STDMETHODCALLTYPE add_GotFocus(ICoreWebView2FocusChangedEventHandler* handler,
                                                 EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_GotFocus(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_LostFocus(ICoreWebView2FocusChangedEventHandler* handler,
                                                  EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_LostFocus(EventRegistrationToken token) = 0;
  // Fires for accelerator keys while the view has focus. Such keys go to the browser's window and
  // not to the parent, so the host's own message loop does not see them there.
  virtual HRESULT STDMETHODCALLTYPE add_AcceleratorKeyPressed(
      ICoreWebView2AcceleratorKeyPressedEventHandler* handler, EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_AcceleratorKeyPressed(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND* parent) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_ParentWindow(HWND parent) = 0;
  // The browser cannot see its parent being moved on the screen. The host calls this when the
  // parent window moves, so that things placed in screen coordinates, such as dialogs, appear in
  // the right spot.
  virtual HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() = 0;
  // Shuts the view down at once, without waiting for the last reference to go. Finish work that
  // needs the view before this call, because methods called on it afterwards can fail.
  virtual HRESULT STDMETHODCALLTYPE Close() = 0;
  // Returns a new reference to the view as the base interface. The view depends on its controller,
  // so the controller has to be kept alive for as long as the view is in use.
  virtual HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** view) = 0;
};

// Only here for the default background colour: what the view shows before the
// page has painted anything.
struct ICoreWebView2Controller2 : public ICoreWebView2Controller {
  // Slots 26 and 27. A Controller2 pointer must come from QueryInterface on the controller and not
  // from a cast: a runtime that predates this interface answers E_NOINTERFACE, whereas a cast
  // pointer would call past the end of its vtable.
  virtual HRESULT STDMETHODCALLTYPE get_DefaultBackgroundColor(COREWEBVIEW2_COLOR* color) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(COREWEBVIEW2_COLOR color) = 0;
};

// Declared for the slots of Controller4 after it.
struct ICoreWebView2Controller3 : public ICoreWebView2Controller2 {
  // The scale is relative to 96 DPI, so a monitor at 144 DPI has scale 1.5. These eight methods
  // take slots 28 to 35, which puts the first Controller4 method at 36.
  virtual HRESULT STDMETHODCALLTYPE get_RasterizationScale(double* scale) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_RasterizationScale(double scale) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ShouldDetectMonitorScaleChanges(BOOL* on) = 0;
  // While this is on, the runtime adjusts the scale itself when the window moves to another
  // monitor, which replaces a value set by put_RasterizationScale. Turn it off before managing the
  // scale by hand.
  virtual HRESULT STDMETHODCALLTYPE put_ShouldDetectMonitorScaleChanges(BOOL on) = 0;
  virtual HRESULT STDMETHODCALLTYPE
  add_RasterizationScaleChanged(ICoreWebView2RasterizationScaleChangedEventHandler* handler,
                                EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE
  remove_RasterizationScaleChanged(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_BoundsMode(COREWEBVIEW2_BOUNDS_MODE* mode) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_BoundsMode(COREWEBVIEW2_BOUNDS_MODE mode) = 0;
};

// Only here to refuse files dragged in from outside the window.
struct ICoreWebView2Controller4 : public ICoreWebView2Controller3 {
  virtual HRESULT STDMETHODCALLTYPE get_AllowExternalDrop(BOOL* allowed) = 0;
  // Slot 37, the last of the controller chain: 3 from IUnknown, 23 from the base, 2 from
  // Controller2, 8 from Controller3 and get_AllowExternalDrop come before it.
  virtual HRESULT STDMETHODCALLTYPE put_AllowExternalDrop(BOOL allowed) = 0;
};

// The base view: 58 methods in slots 3 to 60. Most of them either start work that ends later in a
// callback, or come as an add_ and remove_ pair. Calls have to be made on the thread that created
// the view, and callbacks arrive on that thread too.
struct ICoreWebView2 : public IUnknown {
  // Returns the live settings object and not a snapshot, so a put_ on it changes this view. Do
  // this before the first Navigate, so that the first page already loads under the intended
  // settings.
  virtual HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) = 0;
  virtual HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) = 0;
  // The document does not come from a server or folder, so relative links inside the string have
  // no useful base to resolve against. Navigate, combined with a resource handler, avoids that.
  virtual HRESULT STDMETHODCALLTYPE NavigateToString(LPCWSTR html) = 0;
  // Raised before the navigation goes ahead, which is what allows the handler to stop it with
  // put_Cancel. This event covers the top-level document, and the frame version below covers
  // frames inside it.
  virtual HRESULT STDMETHODCALLTYPE add_NavigationStarting(
      ICoreWebView2NavigationStartingEventHandler* handler, EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_NavigationStarting(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_ContentLoading(
      ICoreWebView2ContentLoadingEventHandler* handler, EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_ContentLoading(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_SourceChanged(
      ICoreWebView2SourceChangedEventHandler* handler, EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_SourceChanged(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_HistoryChanged(
      ICoreWebView2HistoryChangedEventHandler* handler, EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_HistoryChanged(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_NavigationCompleted(
      ICoreWebView2NavigationCompletedEventHandler* handler, EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_NavigationCompleted(EventRegistrationToken token) = 0;
  // Takes the same handler type as the top-level event, and nothing in the argument interface says
  // which of the two fired. A single handler object registered for both cannot tell a frame from
  // the main page, so use separate objects when the rules differ.
  virtual HRESULT STDMETHODCALLTYPE add_FrameNavigationStarting(
      ICoreWebView2NavigationStartingEventHandler* handler, EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE
  remove_FrameNavigationStarting(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_FrameNavigationCompleted(
      ICoreWebView2NavigationCompletedEventHandler* handler, EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE
  remove_FrameNavigationCompleted(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_ScriptDialogOpening(
      ICoreWebView2ScriptDialogOpeningEventHandler* handler, EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_ScriptDialogOpening(EventRegistrationToken token) = 0;
  // With no handler, or one that leaves the state at its default, the runtime handles the request
  // in its own way. A handler overrides that with put_State.
  virtual HRESULT STDMETHODCALLTYPE add_PermissionRequested(
      ICoreWebView2PermissionRequestedEventHandler* handler, EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_PermissionRequested(EventRegistrationToken token) = 0;
  // Reports the failure of several kinds of process and not just the page's renderer, so the
  // handler has to read the kind before it decides to reload, rebuild or ignore.
  virtual HRESULT STDMETHODCALLTYPE add_ProcessFailed(
      ICoreWebView2ProcessFailedEventHandler* handler, EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_ProcessFailed(EventRegistrationToken token) = 0;
  // The script runs in each document created later, before the page's own scripts, and does not
  // touch the one already loaded. Registration is asynchronous: to be certain that the first page
  // gets it, wait for done before calling Navigate. The id delivered there is needed to remove the
  // script again.
  virtual HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(
      LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler* done) = 0;
  virtual HRESULT STDMETHODCALLTYPE RemoveScriptToExecuteOnDocumentCreated(LPCWSTR id) = 0;
  // Runs once in the current top-level document. The returned HRESULT covers the request, and the
  // outcome of the script arrives in done->Invoke. A script started just before a navigation may
  // lose its document, so set-up code belongs in AddScriptToExecuteOnDocumentCreated.
  virtual HRESULT STDMETHODCALLTYPE
  ExecuteScript(LPCWSTR script, ICoreWebView2ExecuteScriptCompletedHandler* done) = 0;
  // The image is written to the caller's stream asynchronously. Read the stream after done has
  // reported success and not right after this call returns.
  virtual HRESULT STDMETHODCALLTYPE
  CapturePreview(COREWEBVIEW2_CAPTURE_PREVIEW_IMAGE_FORMAT format, IStream* image,
                 ICoreWebView2CapturePreviewCompletedHandler* done) = 0;
  virtual HRESULT STDMETHODCALLTYPE Reload() = 0;
  // The text has to be valid JSON and reaches the page already parsed, so {"a":1} arrives as an
  // object. PostWebMessageAsString delivers the same characters as a plain string, which the page
  // would have to parse itself.
  virtual HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR json) = 0;
  virtual HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR text) = 0;
  // Receives what the page sends with window.chrome.webview.postMessage. Register before
  // navigating, since a message posted while no handler exists is not kept for later. It also
  // depends on IsWebMessageEnabled in the settings.
  virtual HRESULT STDMETHODCALLTYPE add_WebMessageReceived(
      ICoreWebView2WebMessageReceivedEventHandler* handler, EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_WebMessageReceived(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE
  CallDevToolsProtocolMethod(LPCWSTR method, LPCWSTR params_json,
                             ICoreWebView2CallDevToolsProtocolMethodCompletedHandler* done) = 0;
  // Identifies the browser process, which is separate from the host's own process and may be
  // shared by several views.
  virtual HRESULT STDMETHODCALLTYPE get_BrowserProcessId(UINT32* pid) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CanGoBack(BOOL* can) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CanGoForward(BOOL* can) = 0;
  virtual HRESULT STDMETHODCALLTYPE GoBack() = 0;
  virtual HRESULT STDMETHODCALLTYPE GoForward() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDevToolsProtocolEventReceiver(
      LPCWSTR event, ICoreWebView2DevToolsProtocolEventReceiver** receiver) = 0;
  virtual HRESULT STDMETHODCALLTYPE Stop() = 0;
  // Gives the host the chance to decide where a page's new window goes. Without an answer from a
  // handler, the runtime opens a window of its own.
  virtual HRESULT STDMETHODCALLTYPE add_NewWindowRequested(
      ICoreWebView2NewWindowRequestedEventHandler* handler, EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_NewWindowRequested(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_DocumentTitleChanged(
      ICoreWebView2DocumentTitleChangedEventHandler* handler, EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_DocumentTitleChanged(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_DocumentTitle(LPWSTR* title) = 0;
  // The VARIANT wraps an object that supports IDispatch, which the page then reaches under the
  // given name. That is why this header needs the OLE automation types.
  virtual HRESULT STDMETHODCALLTYPE AddHostObjectToScript(LPCWSTR name, VARIANT* object) = 0;
  virtual HRESULT STDMETHODCALLTYPE RemoveHostObjectFromScript(LPCWSTR name) = 0;
  virtual HRESULT STDMETHODCALLTYPE OpenDevToolsWindow() = 0;
  virtual HRESULT STDMETHODCALLTYPE add_ContainsFullScreenElementChanged(
      ICoreWebView2ContainsFullScreenElementChangedEventHandler* handler,
      EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE
  remove_ContainsFullScreenElementChanged(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ContainsFullScreenElement(BOOL* full_screen) = 0;
  // Registering the handler is half of the work: it is not called until
  // AddWebResourceRequestedFilter has added a pattern that matches the request. With the handler
  // alone, requests go on to the network as usual.
  virtual HRESULT STDMETHODCALLTYPE add_WebResourceRequested(
      ICoreWebView2WebResourceRequestedEventHandler* handler, EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_WebResourceRequested(EventRegistrationToken token) = 0;
  // The uri is a pattern in which * stands for any run of characters, and a request has to match
  // both it and the context. The top-level const on the parameters does not change the function
  // type, so callers and overriders may leave it out.
  virtual HRESULT STDMETHODCALLTYPE AddWebResourceRequestedFilter(
      const LPCWSTR uri, const COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) = 0;
  // Takes the same uri and context that were given when the filter was added. It removes a filter,
  // not the handler, which stays registered until its token is used.
  virtual HRESULT STDMETHODCALLTYPE RemoveWebResourceRequestedFilter(
      const LPCWSTR uri, const COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_WindowCloseRequested(
      ICoreWebView2WindowCloseRequestedEventHandler* handler, EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_WindowCloseRequested(EventRegistrationToken token) = 0;
};

// _2 and _3 are declared for the slots of _4, which has the download event.
struct ICoreWebView2_2 : public ICoreWebView2 {
  // These seven methods take slots 61 to 67, directly after the last base method at slot 60.
  virtual HRESULT STDMETHODCALLTYPE
  add_WebResourceResponseReceived(ICoreWebView2WebResourceResponseReceivedEventHandler* handler,
                                  EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE
  remove_WebResourceResponseReceived(EventRegistrationToken token) = 0;
  // The way to navigate with a chosen method, body or headers, which plain Navigate has no
  // parameters for.
  virtual HRESULT STDMETHODCALLTYPE
  NavigateWithWebResourceRequest(ICoreWebView2WebResourceRequest* request) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_DOMContentLoaded(
      ICoreWebView2DOMContentLoadedEventHandler* handler, EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_DOMContentLoaded(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CookieManager(ICoreWebView2CookieManager** manager) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Environment(ICoreWebView2Environment** environment) = 0;
};

struct ICoreWebView2_3 : public ICoreWebView2_2 {
  // Works on a hidden view, so put_IsVisible(FALSE) on the controller comes first. The result is
  // reported through done, because the runtime may decline to suspend.
  virtual HRESULT STDMETHODCALLTYPE TrySuspend(ICoreWebView2TrySuspendCompletedHandler* done) = 0;
  virtual HRESULT STDMETHODCALLTYPE Resume() = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsSuspended(BOOL* suspended) = 0;
  // Lets pages load files from a folder under a made-up host name, with access controlling how
  // other origins may use that host. Slots 68 to 72 belong to this interface.
  virtual HRESULT STDMETHODCALLTYPE SetVirtualHostNameToFolderMapping(
      LPCWSTR host, LPCWSTR folder, COREWEBVIEW2_HOST_RESOURCE_ACCESS_KIND access) = 0;
  virtual HRESULT STDMETHODCALLTYPE ClearVirtualHostNameToFolderMapping(LPCWSTR host) = 0;
};

struct ICoreWebView2_4 : public ICoreWebView2_3 {
  virtual HRESULT STDMETHODCALLTYPE add_FrameCreated(ICoreWebView2FrameCreatedEventHandler* handler,
                                                     EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_FrameCreated(EventRegistrationToken token) = 0;
  // Slot 75. The arguments passed to the handler decide whether the download goes ahead, where it
  // is saved and whether the browser shows its own download display.
  virtual HRESULT STDMETHODCALLTYPE add_DownloadStarting(
      ICoreWebView2DownloadStartingEventHandler* handler, EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_DownloadStarting(EventRegistrationToken token) = 0;
};

// Nine get and put pairs in slots 3 to 20, with the getter first each time. Swapping one pair
// would still compile, but would pass a flag where the runtime expects an address to write to.
struct ICoreWebView2Settings : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_IsScriptEnabled(BOOL* on) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_IsScriptEnabled(BOOL on) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsWebMessageEnabled(BOOL* on) = 0;
  // Governs messages in both directions between page and host. With it off, WebMessageReceived
  // does not fire.
  virtual HRESULT STDMETHODCALLTYPE put_IsWebMessageEnabled(BOOL on) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_AreDefaultScriptDialogsEnabled(BOOL* on) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_AreDefaultScriptDialogsEnabled(BOOL on) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsStatusBarEnabled(BOOL* on) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL on) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_AreDevToolsEnabled(BOOL* on) = 0;
  // Controls whether the user can open the developer tools with the keyboard or the context menu.
  virtual HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL on) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_AreDefaultContextMenusEnabled(BOOL* on) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_AreDefaultContextMenusEnabled(BOOL on) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_AreHostObjectsAllowed(BOOL* on) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_AreHostObjectsAllowed(BOOL on) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsZoomControlEnabled(BOOL* on) = 0;
  // Stops the user from zooming with the keyboard or the mouse wheel. The host can still change
  // the zoom through put_ZoomFactor on the controller.
  virtual HRESULT STDMETHODCALLTYPE put_IsZoomControlEnabled(BOOL on) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsBuiltInErrorPageEnabled(BOOL* on) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_IsBuiltInErrorPageEnabled(BOOL on) = 0;
};

// _2 is declared for the slots of _3 and _4, which switch off the browser's own keys
// (print, find, reload, history) and what the profile would remember of forms.
struct ICoreWebView2Settings2 : public ICoreWebView2Settings {
  // Slots 21 and 22, which moves the accelerator key pair of Settings3 to 23 and 24. The getter
  // returns a string that the caller frees with CoTaskMemFree.
  virtual HRESULT STDMETHODCALLTYPE get_UserAgent(LPWSTR* agent) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_UserAgent(LPCWSTR agent) = 0;
};

struct ICoreWebView2Settings3 : public ICoreWebView2Settings2 {
  virtual HRESULT STDMETHODCALLTYPE get_AreBrowserAcceleratorKeysEnabled(BOOL* on) = 0;
  // Concerns the browser's own shortcuts and not text editing, so copying, pasting and moving the
  // caret keep working with it off.
  virtual HRESULT STDMETHODCALLTYPE put_AreBrowserAcceleratorKeysEnabled(BOOL on) = 0;
};

// The password's get/put pair comes before general autofill's.
struct ICoreWebView2Settings4 : public ICoreWebView2Settings3 {
  // Slots 25 and 26, with general autofill at 27 and 28. The two flags are independent: turning
  // off autofill leaves password saving as it was, so both have to be put to FALSE to switch off
  // both.
  virtual HRESULT STDMETHODCALLTYPE get_IsPasswordAutosaveEnabled(BOOL* on) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_IsPasswordAutosaveEnabled(BOOL on) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsGeneralAutofillEnabled(BOOL* on) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_IsGeneralAutofillEnabled(BOOL on) = 0;
};

// ---------------------------------------------------------------------------
// Serving the page: requests, responses, headers

struct ICoreWebView2HttpRequestHeaders : public IUnknown {
  // Slot 3 here but slot 5 in the response headers, so a pointer to one collection must not be
  // cast to the other: calling GetHeader through the wrong type would land in AppendHeader. The
  // returned value is freed by the caller.
  virtual HRESULT STDMETHODCALLTYPE GetHeader(LPCWSTR name, LPWSTR* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE
  GetHeaders(LPCWSTR name, ICoreWebView2HttpHeadersCollectionIterator** values) = 0;
  virtual HRESULT STDMETHODCALLTYPE Contains(LPCWSTR name, BOOL* present) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetHeader(LPCWSTR name, LPCWSTR value) = 0;
  virtual HRESULT STDMETHODCALLTYPE RemoveHeader(LPCWSTR name) = 0;
  virtual HRESULT STDMETHODCALLTYPE
  GetIterator(ICoreWebView2HttpHeadersCollectionIterator** all) = 0;
};

// Not the same order as the request headers: append comes first, and there is
// no set or remove.
struct ICoreWebView2HttpResponseHeaders : public IUnknown {
  // Adds a header without replacing one of the same name, so calling it twice with the same name
  // can leave two entries. That suits headers that may legally repeat, such as Set-Cookie.
  virtual HRESULT STDMETHODCALLTYPE AppendHeader(LPCWSTR name, LPCWSTR value) = 0;
  virtual HRESULT STDMETHODCALLTYPE Contains(LPCWSTR name, BOOL* present) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetHeader(LPCWSTR name, LPWSTR* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE
  GetHeaders(LPCWSTR name, ICoreWebView2HttpHeadersCollectionIterator** values) = 0;
  virtual HRESULT STDMETHODCALLTYPE
  GetIterator(ICoreWebView2HttpHeadersCollectionIterator** all) = 0;
};

struct ICoreWebView2WebResourceRequest : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Uri(LPCWSTR uri) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Method(LPWSTR* method) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Method(LPCWSTR method) = 0;
  // May give a null stream together with a success code when the request has no body, as is usual
  // for GET. Check the pointer as well as the HRESULT.
  virtual HRESULT STDMETHODCALLTYPE get_Content(IStream** body) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Content(IStream* body) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Headers(ICoreWebView2HttpRequestHeaders** headers) = 0;
};

// Created by CreateWebResourceResponse on the environment. The body, status and reason can still
// be replaced here, while the headers have no setter and are changed through the collection that
// get_Headers returns.
struct ICoreWebView2WebResourceResponse : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_Content(IStream** body) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Content(IStream* body) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Headers(ICoreWebView2HttpResponseHeaders** headers) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_StatusCode(int* status) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_StatusCode(int status) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ReasonPhrase(LPWSTR* reason) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_ReasonPhrase(LPCWSTR reason) = 0;
};

// ---------------------------------------------------------------------------
// Event arguments

struct ICoreWebView2WebResourceRequestedEventArgs : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_Request(ICoreWebView2WebResourceRequest** request) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Response(ICoreWebView2WebResourceResponse** response) = 0;
  // Supplying a response answers the request, and the network is not used for it. If the handler
  // returns without setting one, the request continues normally, so a path the host does not know
  // needs an explicit response such as 404 if it must not go out.
  virtual HRESULT STDMETHODCALLTYPE put_Response(ICoreWebView2WebResourceResponse* response) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** deferral) = 0;
  // placeholder
  virtual HRESULT STDMETHODCALLTYPE
  get_ResourceContext(COREWEBVIEW2_WEB_RESOURCE_CONTEXT* context) = 0;
};

struct ICoreWebView2WebMessageReceivedEventArgs : public IUnknown {
  // The address of the document that sent the message. It lets the handler compare the sender with
  // the pages it expects before acting on the content.
  virtual HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* json) = 0;
  // Succeeds when the page posted a string and fails for other values. After postMessage("hi")
  // this gives hi, while get_WebMessageAsJson gives "hi" with the quotes. After posting an object,
  // the JSON form is the one to use.
  virtual HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* text) = 0;
};

struct ICoreWebView2NavigationStartingEventArgs : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* by_user) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* redirected) = 0;
  virtual HRESULT STDMETHODCALLTYPE
  get_RequestHeaders(ICoreWebView2HttpRequestHeaders** headers) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* cancel) = 0;
  // Takes effect when set before Invoke returns. A redirect can raise the event again for the new
  // address, with get_IsRedirected true, so a check on the address has to run each time and not
  // just on the first request.
  virtual HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) = 0;
  // Identifies one navigation across events. The content loading arguments carry the same id,
  // which allows the two to be matched when navigations overlap.
  virtual HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) = 0;
};

// Note the put before the get for NewWindow and Handled: that is the published
// order, and the slots follow it.
struct ICoreWebView2NewWindowRequestedEventArgs : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;
  // Slot 4 takes a view and slot 5 returns one. Supplying a view makes the new page open in it
  // instead of in a window created by the runtime.
  virtual HRESULT STDMETHODCALLTYPE put_NewWindow(ICoreWebView2* view) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_NewWindow(ICoreWebView2** view) = 0;
  // Setting TRUE without supplying a view means that no window is opened, which is how a host
  // blocks popups or sends the address elsewhere. Leaving it FALSE with no view lets the runtime
  // open its own window.
  virtual HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Handled(BOOL* handled) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* by_user) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** deferral) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_WindowFeatures(ICoreWebView2WindowFeatures** features) = 0;
};

struct ICoreWebView2DownloadStartingEventArgs : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE
  get_DownloadOperation(ICoreWebView2DownloadOperation** operation) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* cancel) = 0;
  // Cancel and Handled are different answers. Cancel stops the download, while Handled hides the
  // browser's default download display and lets the transfer continue, so setting Handled alone
  // does not refuse a file.
  virtual HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ResultFilePath(LPWSTR* path) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_ResultFilePath(LPCWSTR path) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Handled(BOOL* handled) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** deferral) = 0;
};

struct ICoreWebView2PermissionRequestedEventArgs : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_PermissionKind(COREWEBVIEW2_PERMISSION_KIND* kind) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* by_user) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_State(COREWEBVIEW2_PERMISSION_STATE* state) = 0;
  // Has to be set before Invoke returns to count, since no deferral is completed through these
  // declarations. Only an explicit ALLOW or DENY skips the runtime's default handling.
  virtual HRESULT STDMETHODCALLTYPE put_State(COREWEBVIEW2_PERMISSION_STATE state) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetDeferral(ICoreWebView2Deferral** deferral) = 0;
};

// Tells the kind of failure and nothing more, so a handler bases its decision on that value alone.
struct ICoreWebView2ProcessFailedEventArgs : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE
  get_ProcessFailedKind(COREWEBVIEW2_PROCESS_FAILED_KIND* kind) = 0;
};

struct ICoreWebView2ContentLoadingEventArgs : public IUnknown {
  // True when the content being loaded is the browser's own error page and not the requested
  // document. Code that treats loading content as success has to test this first.
  virtual HRESULT STDMETHODCALLTYPE get_IsErrorPage(BOOL* error_page) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* id) = 0;
};

// ---------------------------------------------------------------------------
// Handlers: we implement these, the runtime calls Invoke.

struct ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler : public IUnknown {
  // Check error before touching env, which is of no use after a failure. The pointer is borrowed
  // for the length of the call, so an implementation that keeps the environment takes its own
  // reference with AddRef.
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT error, ICoreWebView2Environment* env) = 0;
};

struct ICoreWebView2CreateCoreWebView2ControllerCompletedHandler : public IUnknown {
  // The point where set-up can continue: bounds, settings, handlers and filters first, then
  // Navigate. As with the environment, keep the controller with AddRef, or it may be gone once
  // Invoke returns.
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT error, ICoreWebView2Controller* controller) = 0;
};

struct ICoreWebView2WebResourceRequestedEventHandler : public IUnknown {
  // The runtime waits for Invoke to return before it looks at the response in args, so slow work
  // here holds up the page. The returned HRESULT reports on the handler itself; the answer to the
  // request travels in args.
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender,
                                           ICoreWebView2WebResourceRequestedEventArgs* args) = 0;
};

struct ICoreWebView2WebMessageReceivedEventHandler : public IUnknown {
  // Invoke runs on the host's user interface thread, so long work started by a message belongs
  // elsewhere. Both pointers are borrowed for the length of the call.
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender,
                                           ICoreWebView2WebMessageReceivedEventArgs* args) = 0;
};

struct ICoreWebView2NavigationStartingEventHandler : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender,
                                           ICoreWebView2NavigationStartingEventArgs* args) = 0;
};

struct ICoreWebView2NewWindowRequestedEventHandler : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender,
                                           ICoreWebView2NewWindowRequestedEventArgs* args) = 0;
};

struct ICoreWebView2DownloadStartingEventHandler : public IUnknown {
  // The sender is typed as the base view although the event is registered on ICoreWebView2_4. A
  // handler that needs the newer methods gets them with QueryInterface on sender.
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender,
                                           ICoreWebView2DownloadStartingEventArgs* args) = 0;
};

struct ICoreWebView2PermissionRequestedEventHandler : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender,
                                           ICoreWebView2PermissionRequestedEventArgs* args) = 0;
};

struct ICoreWebView2ProcessFailedEventHandler : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender,
                                           ICoreWebView2ProcessFailedEventArgs* args) = 0;
};

struct ICoreWebView2ContentLoadingEventHandler : public IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender,
                                           ICoreWebView2ContentLoadingEventArgs* args) = 0;
};

// `id` is what RemoveScriptToExecuteOnDocumentCreated takes back.
struct ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler : public IUnknown {
  // id belongs to the caller and is valid during the call. Copy the characters if the script is to
  // be removed later, because storing the pointer would leave it dangling.
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT error, LPCWSTR id) = 0;
};

// `json` is the script's result as JSON ("null" when it had none).
struct ICoreWebView2ExecuteScriptCompletedHandler : public IUnknown {
  // The result is encoded, so a script ending in 1 + 1 gives 2, but one that yields the text ok
  // gives "ok" including the quotes. Decode it as JSON before comparing, and copy it if it is
  // needed after the call.
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT error, LPCWSTR json) = 0;
};

// ---------------------------------------------------------------------------
// IIDs. There is no __uuidof here (mingw only has it for types it declares
// itself), so each interface's IID is tied to its type through kIid<T>.

inline constexpr GUID IID_ICoreWebView2Environment = {
    0xb96d755e, 0x0319, 0x4e92, {0xa2, 0x96, 0x23, 0x43, 0x6f, 0x46, 0xa1, 0xfc}};
// Printed IIDs have five groups. The first three become the three integers, and the last two
// become the eight single bytes, in reading order. An error in any digit still compiles and shows
// up as E_NOINTERFACE at run time.
inline constexpr GUID IID_ICoreWebView2Controller = {
    0x4d00c0d1, 0x9434, 0x4eb6, {0x80, 0x78, 0x86, 0x97, 0xa5, 0x60, 0x33, 0x4f}};
inline constexpr GUID IID_ICoreWebView2Controller2 = {
    0xc979903e, 0xd4ca, 0x4228, {0x92, 0xeb, 0x47, 0xee, 0x3f, 0xa9, 0x6e, 0xab}};
inline constexpr GUID IID_ICoreWebView2 = {
    0x76eceacb, 0x0462, 0x4d94, {0xac, 0x83, 0x42, 0x3a, 0x67, 0x93, 0x77, 0x5e}};
inline constexpr GUID IID_ICoreWebView2Settings = {
    0xe562e4f0, 0xd7fa, 0x43ac, {0x8d, 0x71, 0xc0, 0x51, 0x50, 0x49, 0x9f, 0x00}};
inline constexpr GUID IID_ICoreWebView2WebResourceRequest = {
    0x97055cd4, 0x512c, 0x4264, {0x8b, 0x5f, 0xe3, 0xf4, 0x46, 0xce, 0xa6, 0xa5}};
inline constexpr GUID IID_ICoreWebView2WebResourceResponse = {
    0xaafcc94f, 0xfa27, 0x48fd, {0x97, 0xdf, 0x83, 0x0e, 0xf7, 0x5a, 0xae, 0xc9}};
inline constexpr GUID IID_ICoreWebView2WebResourceRequestedEventArgs = {
    0x453e667f, 0x12c7, 0x49d4, {0xbe, 0x6d, 0xdd, 0xbe, 0x79, 0x56, 0xf5, 0x7a}};
inline constexpr GUID IID_ICoreWebView2WebMessageReceivedEventArgs = {
    0x0f99a40c, 0xe962, 0x4207, {0x9e, 0x92, 0xe3, 0xd5, 0x42, 0xef, 0xf8, 0x49}};
inline constexpr GUID IID_ICoreWebView2NavigationStartingEventArgs = {
    0x5b495469, 0xe119, 0x438a, {0x9b, 0x18, 0x76, 0x04, 0xf2, 0x5f, 0x2e, 0x49}};
inline constexpr GUID IID_ICoreWebView2NewWindowRequestedEventArgs = {
    0x34acb11c, 0xfc37, 0x4418, {0x91, 0x32, 0xf9, 0xc2, 0x1d, 0x1e, 0xaf, 0xb9}};
inline constexpr GUID IID_ICoreWebView2HttpRequestHeaders = {
    0xe86cac0e, 0x5523, 0x465c, {0xb5, 0x36, 0x8f, 0xb9, 0xfc, 0x8c, 0x8c, 0x60}};
inline constexpr GUID IID_ICoreWebView2HttpResponseHeaders = {
    0x03c5ff5a, 0x9b45, 0x4a88, {0x88, 0x1c, 0x89, 0xa9, 0xf3, 0x28, 0x61, 0x9c}};
inline constexpr GUID IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler = {
    0x4e8a3389, 0xc9d8, 0x4bd2, {0xb6, 0xb5, 0x12, 0x4f, 0xee, 0x6c, 0xc1, 0x4d}};
inline constexpr GUID IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler = {
    0x6c4819f3, 0xc9b7, 0x4260, {0x81, 0x27, 0xc9, 0xf5, 0xbd, 0xe7, 0xf6, 0x8c}};
inline constexpr GUID IID_ICoreWebView2WebResourceRequestedEventHandler = {
    0xab00b74c, 0x15f1, 0x4646, {0x80, 0xe8, 0xe7, 0x63, 0x41, 0xd2, 0x5d, 0x71}};
inline constexpr GUID IID_ICoreWebView2WebMessageReceivedEventHandler = {
    0x57213f19, 0x00e6, 0x49fa, {0x8e, 0x07, 0x89, 0x8e, 0xa0, 0x1e, 0xcb, 0xd2}};
inline constexpr GUID IID_ICoreWebView2NavigationStartingEventHandler = {
    0x9adbe429, 0xf36d, 0x432b, {0x9d, 0xdc, 0xf8, 0x88, 0x1f, 0xbd, 0x76, 0xe3}};
inline constexpr GUID IID_ICoreWebView2NewWindowRequestedEventHandler = {
    0xd4c185fe, 0xc81c, 0x4989, {0x97, 0xaf, 0x2d, 0x3f, 0xa7, 0xab, 0x56, 0x51}};
inline constexpr GUID IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler = {
    0xb99369f3, 0x9b11, 0x47b5, {0xbc, 0x6f, 0x8e, 0x78, 0x95, 0xfc, 0xea, 0x17}};
inline constexpr GUID IID_ICoreWebView2ExecuteScriptCompletedHandler = {
    0x49511172, 0xcc67, 0x4bca, {0x99, 0x23, 0x13, 0x71, 0x12, 0xf4, 0xc4, 0xcc}};

// A numbered interface has an IID of its own, unrelated to that of its base. Asking for the base
// IID therefore does not prove that the later methods exist, and each level has to be queried
// under its own identifier.
inline constexpr GUID IID_ICoreWebView2Controller3 = {
    0xf9614724, 0x5d2b, 0x41dc, {0xae, 0xf7, 0x73, 0xd6, 0x2b, 0x51, 0x54, 0x3b}};
inline constexpr GUID IID_ICoreWebView2Controller4 = {
    0x97d418d5, 0xa426, 0x4e49, {0xa1, 0x51, 0xe1, 0xa1, 0x0f, 0x32, 0x7d, 0x9e}};
inline constexpr GUID IID_ICoreWebView2_2 = {
    0x9e8f0cf8, 0xe670, 0x4b5e, {0xb2, 0xbc, 0x73, 0xe0, 0x61, 0xe3, 0x18, 0x4c}};
inline constexpr GUID IID_ICoreWebView2_3 = {
    0xa0d6df20, 0x3b92, 0x416d, {0xaa, 0x0c, 0x43, 0x7a, 0x9c, 0x72, 0x78, 0x57}};
inline constexpr GUID IID_ICoreWebView2_4 = {
    0x20d02d59, 0x6df2, 0x42dc, {0xbd, 0x06, 0xf9, 0x8a, 0x69, 0x4b, 0x13, 0x02}};
inline constexpr GUID IID_ICoreWebView2Settings2 = {
    0xee9a0f68, 0xf46c, 0x4e32, {0xac, 0x23, 0xef, 0x8c, 0xac, 0x22, 0x4d, 0x2a}};
inline constexpr GUID IID_ICoreWebView2Settings3 = {
    0xfdb5ab74, 0xaf33, 0x4854, {0x84, 0xf0, 0x0a, 0x63, 0x1d, 0xeb, 0x5e, 0xba}};
inline constexpr GUID IID_ICoreWebView2Settings4 = {
    0xcb56846c, 0x4168, 0x4d53, {0xb0, 0x4f, 0x03, 0xb6, 0xd6, 0x79, 0x6f, 0xf2}};
inline constexpr GUID IID_ICoreWebView2DownloadStartingEventArgs = {
    0xe99bbe21, 0x43e9, 0x4544, {0xa7, 0x32, 0x28, 0x27, 0x64, 0xea, 0xfa, 0x60}};
inline constexpr GUID IID_ICoreWebView2PermissionRequestedEventArgs = {
    0x973ae2ef, 0xff18, 0x4894, {0x8f, 0xb2, 0x3c, 0x75, 0x8f, 0x04, 0x68, 0x10}};
inline constexpr GUID IID_ICoreWebView2ProcessFailedEventArgs = {
    0x8155a9a4, 0x1474, 0x4a86, {0x8c, 0xae, 0x15, 0x1b, 0x0f, 0xa6, 0xb8, 0xca}};
inline constexpr GUID IID_ICoreWebView2DownloadStartingEventHandler = {
    0xefedc989, 0xc396, 0x41ca, {0x83, 0xf7, 0x07, 0xf8, 0x45, 0xa5, 0x57, 0x24}};
inline constexpr GUID IID_ICoreWebView2PermissionRequestedEventHandler = {
    0x15e1c6a3, 0xc72a, 0x4df3, {0x91, 0xd7, 0xd0, 0x97, 0xfb, 0xec, 0x6b, 0xfd}};
inline constexpr GUID IID_ICoreWebView2ProcessFailedEventHandler = {
    0x79e0aea4, 0x990b, 0x42d9, {0xaa, 0x1d, 0x0f, 0xcc, 0x2e, 0x5b, 0xc7, 0xf1}};
inline constexpr GUID IID_ICoreWebView2ContentLoadingEventArgs = {
    0x0c8a1275, 0x9b6b, 0x4901, {0x87, 0xad, 0x70, 0xdf, 0x25, 0xba, 0xfa, 0x6e}};
inline constexpr GUID IID_ICoreWebView2ContentLoadingEventHandler = {
    0x364471e7, 0xf2be, 0x4910, {0xbd, 0xba, 0xd7, 0x20, 0x77, 0xd5, 0x1c, 0x4b}};

// nullptr for any type without an IID above, so asking for one we never
// declared shows up as a null check rather than a QueryInterface with garbage.
template <class T>
inline constexpr const GUID* kIid = nullptr;

// Specializations match the exact type: a class that implements one of the handlers, or a const
// version of an interface, still gets the null default. Name the interface itself, as in
// kIid<ICoreWebView2Controller>. A specialization also has to be visible before the first use of
// kIid for its type, which is why they sit here beside the primary template.
template <>
inline constexpr const GUID* kIid<ICoreWebView2Environment> = &IID_ICoreWebView2Environment;
template <>
inline constexpr const GUID* kIid<ICoreWebView2Controller> = &IID_ICoreWebView2Controller;
template <>
inline constexpr const GUID* kIid<ICoreWebView2Controller2> = &IID_ICoreWebView2Controller2;
template <>
inline constexpr const GUID* kIid<ICoreWebView2> = &IID_ICoreWebView2;
template <>
inline constexpr const GUID* kIid<ICoreWebView2Settings> = &IID_ICoreWebView2Settings;
template <>
inline constexpr const GUID* kIid<ICoreWebView2WebResourceRequest> =
    &IID_ICoreWebView2WebResourceRequest;
template <>
inline constexpr const GUID* kIid<ICoreWebView2WebResourceResponse> =
    &IID_ICoreWebView2WebResourceResponse;
template <>
inline constexpr const GUID* kIid<ICoreWebView2WebResourceRequestedEventArgs> =
    &IID_ICoreWebView2WebResourceRequestedEventArgs;
template <>
inline constexpr const GUID* kIid<ICoreWebView2WebMessageReceivedEventArgs> =
    &IID_ICoreWebView2WebMessageReceivedEventArgs;
template <>
inline constexpr const GUID* kIid<ICoreWebView2NavigationStartingEventArgs> =
    &IID_ICoreWebView2NavigationStartingEventArgs;
template <>
inline constexpr const GUID* kIid<ICoreWebView2NewWindowRequestedEventArgs> =
    &IID_ICoreWebView2NewWindowRequestedEventArgs;
template <>
inline constexpr const GUID* kIid<ICoreWebView2HttpRequestHeaders> =
    &IID_ICoreWebView2HttpRequestHeaders;
template <>
inline constexpr const GUID* kIid<ICoreWebView2HttpResponseHeaders> =
    &IID_ICoreWebView2HttpResponseHeaders;
// For handlers, the IID is used in the other direction: the runtime calls QueryInterface on our
// object, which should accept this IID and that of IUnknown. Compare the GUID contents and not the
// addresses, because the runtime passes a reference to its own copy.
template <>
inline constexpr const GUID* kIid<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler> =
    &IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler;
template <>
inline constexpr const GUID* kIid<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> =
    &IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler;
template <>
inline constexpr const GUID* kIid<ICoreWebView2WebResourceRequestedEventHandler> =
    &IID_ICoreWebView2WebResourceRequestedEventHandler;
template <>
inline constexpr const GUID* kIid<ICoreWebView2WebMessageReceivedEventHandler> =
    &IID_ICoreWebView2WebMessageReceivedEventHandler;
template <>
inline constexpr const GUID* kIid<ICoreWebView2NavigationStartingEventHandler> =
    &IID_ICoreWebView2NavigationStartingEventHandler;
template <>
inline constexpr const GUID* kIid<ICoreWebView2NewWindowRequestedEventHandler> =
    &IID_ICoreWebView2NewWindowRequestedEventHandler;
template <>
inline constexpr const GUID*
    kIid<ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler> =
        &IID_ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler;
template <>
inline constexpr const GUID* kIid<ICoreWebView2ExecuteScriptCompletedHandler> =
    &IID_ICoreWebView2ExecuteScriptCompletedHandler;

// These entries are what makes the step from a base pointer to a numbered interface possible. A
// new interface needs three matching parts, namely the struct, the IID constant and the entry
// here. If the entry is left out, code still compiles and kIid yields nullptr.
template <>
inline constexpr const GUID* kIid<ICoreWebView2Controller3> = &IID_ICoreWebView2Controller3;
template <>
inline constexpr const GUID* kIid<ICoreWebView2Controller4> = &IID_ICoreWebView2Controller4;
template <>
inline constexpr const GUID* kIid<ICoreWebView2_2> = &IID_ICoreWebView2_2;
template <>
inline constexpr const GUID* kIid<ICoreWebView2_3> = &IID_ICoreWebView2_3;
template <>
inline constexpr const GUID* kIid<ICoreWebView2_4> = &IID_ICoreWebView2_4;
template <>
inline constexpr const GUID* kIid<ICoreWebView2Settings2> = &IID_ICoreWebView2Settings2;
template <>
inline constexpr const GUID* kIid<ICoreWebView2Settings3> = &IID_ICoreWebView2Settings3;
template <>
inline constexpr const GUID* kIid<ICoreWebView2Settings4> = &IID_ICoreWebView2Settings4;
template <>
inline constexpr const GUID* kIid<ICoreWebView2DownloadStartingEventArgs> =
    &IID_ICoreWebView2DownloadStartingEventArgs;
template <>
inline constexpr const GUID* kIid<ICoreWebView2PermissionRequestedEventArgs> =
    &IID_ICoreWebView2PermissionRequestedEventArgs;
template <>
inline constexpr const GUID* kIid<ICoreWebView2ProcessFailedEventArgs> =
    &IID_ICoreWebView2ProcessFailedEventArgs;
template <>
inline constexpr const GUID* kIid<ICoreWebView2DownloadStartingEventHandler> =
    &IID_ICoreWebView2DownloadStartingEventHandler;
template <>
inline constexpr const GUID* kIid<ICoreWebView2PermissionRequestedEventHandler> =
    &IID_ICoreWebView2PermissionRequestedEventHandler;
template <>
inline constexpr const GUID* kIid<ICoreWebView2ProcessFailedEventHandler> =
    &IID_ICoreWebView2ProcessFailedEventHandler;
template <>
inline constexpr const GUID* kIid<ICoreWebView2ContentLoadingEventArgs> =
    &IID_ICoreWebView2ContentLoadingEventArgs;
// With this entry, each interface defined in full above has an identifier, while the types that
// are merely forward-declared keep the null default.
template <>
inline constexpr const GUID* kIid<ICoreWebView2ContentLoadingEventHandler> =
    &IID_ICoreWebView2ContentLoadingEventHandler;

}  // namespace mk::webview2
