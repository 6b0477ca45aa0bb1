// The window's WebView2 declarations held against the table transcribed separately from
// the published header: every interface's IID, and every method in the vtable slot that
// the published order gives it. A declaration lacking a method does not compile here.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "shell/webview2/webview2_api.hpp"
#include "webview2_published_table.hpp"

namespace mk::webview2 {
namespace {

// A pointer to a virtual member holds 1 + the byte offset of its vtable slot (the
// Itanium C++ ABI, which mingw-w64's GCC follows).
template <class C, class R, class... A>
std::size_t slot_of(R (STDMETHODCALLTYPE C::*method)(A...)) {
  // The ABI's two-word form of a pointer to a member function: the first word tells which
  // function, the second how far to move `this` before the call.
  struct Representation {
    // For a virtual member this is 1 plus a byte offset into the vtable. For a non-virtual member
    // it would be the function's address, and the arithmetic below would give a meaningless slot,
    // so only virtual methods may be passed in.
    std::uintptr_t pointer;
    // Not used for the slot. It is here so that the struct covers the whole member pointer and the
    // copy below fills both words.
    std::ptrdiff_t adjustment;
  };
  // Stops the build on an ABI with a member pointer of another size, such as Microsoft's, where it
  // is a single word for a class with single inheritance. It compares sizes only: an ABI with two
  // words of another meaning would pass, so a new compiler target needs the encoding checked as
  // well.
  static_assert(sizeof(method) == sizeof(Representation));
  Representation raw{};
  // The language has no cast from a member pointer to a struct or an integer, so the bytes are
  // copied. The method is not called, and no object of the interface is needed.
  std::memcpy(&raw, &method, sizeof raw);
  // Taking off the 1 leaves the byte offset, and dividing by the pointer size turns it into an
  // index. With 8-byte pointers, a fourth virtual method lies at byte 24 and its word holds 25:
  // (25 - 1) / 8 = 3, the first slot after IUnknown's 0, 1 and 2.
  return (raw.pointer - 1) / sizeof(void*);
}

// One method as the window's header declares it. Both views are made by SLOT from string literals,
// which live as long as the program, so they may be copied out and kept after the vector that held
// this entry is gone.
struct DeclaredSlot {
  std::string_view owner;
  std::string_view method;
  // Counted from the start of the whole vtable, with inherited methods included, not from the
  // interface's own first method.
  std::size_t slot;
};

// The names and the member pointer come from the same two arguments, so an entry's text cannot
// drift from the method it measures. The text has to match the published table's spelling exactly,
// since the slot test looks entries up by it. M must not be overloaded: slot_of could not then
// deduce which method is meant.
#define SLOT(I, M)         \
  DeclaredSlot {           \
#I, #M, slot_of(&I::M) \
  }

// Lists the methods to be measured, each under the interface that introduces it and not under
// those that inherit it. When a method is added to the published table it needs a line here too,
// or the slot test stops at it.
std::vector<DeclaredSlot> declared_slots() {
  // The order of the entries carries no meaning: each slot is read from the compiled declaration,
  // and the test puts the entries into a map. Moving a line here therefore changes nothing, while
  // moving a method in the header changes its slot. If a pair were listed twice, the later entry
  // would replace the earlier one, with the same slot.
  return {
      SLOT(ICoreWebView2Environment, CreateCoreWebView2Controller),
      SLOT(ICoreWebView2Environment, CreateWebResourceResponse),
      SLOT(ICoreWebView2Environment, get_BrowserVersionString),
      SLOT(ICoreWebView2Environment, add_NewBrowserVersionAvailable),
      SLOT(ICoreWebView2Environment, remove_NewBrowserVersionAvailable),
      SLOT(ICoreWebView2Controller, get_IsVisible),
      SLOT(ICoreWebView2Controller, put_IsVisible),
      SLOT(ICoreWebView2Controller, get_Bounds),
      SLOT(ICoreWebView2Controller, put_Bounds),
      SLOT(ICoreWebView2Controller, get_ZoomFactor),
      SLOT(ICoreWebView2Controller, put_ZoomFactor),
      SLOT(ICoreWebView2Controller, add_ZoomFactorChanged),
      SLOT(ICoreWebView2Controller, remove_ZoomFactorChanged),
      SLOT(ICoreWebView2Controller, SetBoundsAndZoomFactor),
      SLOT(ICoreWebView2Controller, MoveFocus),
      SLOT(ICoreWebView2Controller, add_MoveFocusRequested),
      SLOT(ICoreWebView2Controller, remove_MoveFocusRequested),
      SLOT(ICoreWebView2Controller, add_GotFocus),
      SLOT(ICoreWebView2Controller, remove_GotFocus),
      SLOT(ICoreWebView2Controller, add_LostFocus),
      SLOT(ICoreWebView2Controller, remove_LostFocus),
      SLOT(ICoreWebView2Controller, add_AcceleratorKeyPressed),
      SLOT(ICoreWebView2Controller, remove_AcceleratorKeyPressed),
      SLOT(ICoreWebView2Controller, get_ParentWindow),
      SLOT(ICoreWebView2Controller, put_ParentWindow),
      SLOT(ICoreWebView2Controller, NotifyParentWindowPositionChanged),
      SLOT(ICoreWebView2Controller, Close),
      SLOT(ICoreWebView2Controller, get_CoreWebView2),
      SLOT(ICoreWebView2Controller2, get_DefaultBackgroundColor),
      SLOT(ICoreWebView2Controller2, put_DefaultBackgroundColor),
      SLOT(ICoreWebView2, get_Settings),
      SLOT(ICoreWebView2, get_Source),
      SLOT(ICoreWebView2, Navigate),
      SLOT(ICoreWebView2, NavigateToString),
      SLOT(ICoreWebView2, add_NavigationStarting),
      SLOT(ICoreWebView2, remove_NavigationStarting),
      SLOT(ICoreWebView2, add_ContentLoading),
      SLOT(ICoreWebView2, remove_ContentLoading),
      SLOT(ICoreWebView2, add_SourceChanged),
      SLOT(ICoreWebView2, remove_SourceChanged),
      SLOT(ICoreWebView2, add_HistoryChanged),
      SLOT(ICoreWebView2, remove_HistoryChanged),
      SLOT(ICoreWebView2, add_NavigationCompleted),
      SLOT(ICoreWebView2, remove_NavigationCompleted),
      SLOT(ICoreWebView2, add_FrameNavigationStarting),
      SLOT(ICoreWebView2, remove_FrameNavigationStarting),
      SLOT(ICoreWebView2, add_FrameNavigationCompleted),
      SLOT(ICoreWebView2, remove_FrameNavigationCompleted),
      SLOT(ICoreWebView2, add_ScriptDialogOpening),
      SLOT(ICoreWebView2, remove_ScriptDialogOpening),
      SLOT(ICoreWebView2, add_PermissionRequested),
      SLOT(ICoreWebView2, remove_PermissionRequested),
      SLOT(ICoreWebView2, add_ProcessFailed),
      SLOT(ICoreWebView2, remove_ProcessFailed),
      SLOT(ICoreWebView2, AddScriptToExecuteOnDocumentCreated),
      SLOT(ICoreWebView2, RemoveScriptToExecuteOnDocumentCreated),
      SLOT(ICoreWebView2, ExecuteScript),
      SLOT(ICoreWebView2, CapturePreview),
      SLOT(ICoreWebView2, Reload),
      SLOT(ICoreWebView2, PostWebMessageAsJson),
      SLOT(ICoreWebView2, PostWebMessageAsString),
      SLOT(ICoreWebView2, add_WebMessageReceived),
      SLOT(ICoreWebView2, remove_WebMessageReceived),
      SLOT(ICoreWebView2, CallDevToolsProtocolMethod),
      SLOT(ICoreWebView2, get_BrowserProcessId),
      SLOT(ICoreWebView2, get_CanGoBack),
      SLOT(ICoreWebView2, get_CanGoForward),
      SLOT(ICoreWebView2, GoBack),
      SLOT(ICoreWebView2, GoForward),
      SLOT(ICoreWebView2, GetDevToolsProtocolEventReceiver),
      SLOT(ICoreWebView2, Stop),
      SLOT(ICoreWebView2, add_NewWindowRequested),
      SLOT(ICoreWebView2, remove_NewWindowRequested),
      SLOT(ICoreWebView2, add_DocumentTitleChanged),
      SLOT(ICoreWebView2, remove_DocumentTitleChanged),
      SLOT(ICoreWebView2, get_DocumentTitle),
      SLOT(ICoreWebView2, AddHostObjectToScript),
      SLOT(ICoreWebView2, RemoveHostObjectFromScript),
      SLOT(ICoreWebView2, OpenDevToolsWindow),
      SLOT(ICoreWebView2, add_ContainsFullScreenElementChanged),
      SLOT(ICoreWebView2, remove_ContainsFullScreenElementChanged),
      SLOT(ICoreWebView2, get_ContainsFullScreenElement),
      SLOT(ICoreWebView2, add_WebResourceRequested),
      SLOT(ICoreWebView2, remove_WebResourceRequested),
      SLOT(ICoreWebView2, AddWebResourceRequestedFilter),
      SLOT(ICoreWebView2, RemoveWebResourceRequestedFilter),
      SLOT(ICoreWebView2, add_WindowCloseRequested),
      SLOT(ICoreWebView2, remove_WindowCloseRequested),
      SLOT(ICoreWebView2Settings, get_IsScriptEnabled),
      SLOT(ICoreWebView2Settings, put_IsScriptEnabled),
      SLOT(ICoreWebView2Settings, get_IsWebMessageEnabled),
      SLOT(ICoreWebView2Settings, put_IsWebMessageEnabled),
      SLOT(ICoreWebView2Settings, get_AreDefaultScriptDialogsEnabled),
      SLOT(ICoreWebView2Settings, put_AreDefaultScriptDialogsEnabled),
      SLOT(ICoreWebView2Settings, get_IsStatusBarEnabled),
      SLOT(ICoreWebView2Settings, put_IsStatusBarEnabled),
      SLOT(ICoreWebView2Settings, get_AreDevToolsEnabled),
      SLOT(ICoreWebView2Settings, put_AreDevToolsEnabled),
      SLOT(ICoreWebView2Settings, get_AreDefaultContextMenusEnabled),
      SLOT(ICoreWebView2Settings, put_AreDefaultContextMenusEnabled),
      SLOT(ICoreWebView2Settings, get_AreHostObjectsAllowed),
      SLOT(ICoreWebView2Settings, put_AreHostObjectsAllowed),
      SLOT(ICoreWebView2Settings, get_IsZoomControlEnabled),
      SLOT(ICoreWebView2Settings, put_IsZoomControlEnabled),
      SLOT(ICoreWebView2Settings, get_IsBuiltInErrorPageEnabled),
      SLOT(ICoreWebView2Settings, put_IsBuiltInErrorPageEnabled),
      SLOT(ICoreWebView2WebResourceRequest, get_Uri),
      SLOT(ICoreWebView2WebResourceRequest, put_Uri),
      SLOT(ICoreWebView2WebResourceRequest, get_Method),
      SLOT(ICoreWebView2WebResourceRequest, put_Method),
      SLOT(ICoreWebView2WebResourceRequest, get_Content),
      SLOT(ICoreWebView2WebResourceRequest, put_Content),
      SLOT(ICoreWebView2WebResourceRequest, get_Headers),
      SLOT(ICoreWebView2WebResourceResponse, get_Content),
      SLOT(ICoreWebView2WebResourceResponse, put_Content),
      SLOT(ICoreWebView2WebResourceResponse, get_Headers),
      SLOT(ICoreWebView2WebResourceResponse, get_StatusCode),
      SLOT(ICoreWebView2WebResourceResponse, put_StatusCode),
      SLOT(ICoreWebView2WebResourceResponse, get_ReasonPhrase),
      SLOT(ICoreWebView2WebResourceResponse, put_ReasonPhrase),
      SLOT(ICoreWebView2WebResourceRequestedEventArgs, get_Request),
      SLOT(ICoreWebView2WebResourceRequestedEventArgs, get_Response),
      SLOT(ICoreWebView2WebResourceRequestedEventArgs, put_Response),
      SLOT(ICoreWebView2WebResourceRequestedEventArgs, GetDeferral),
      SLOT(ICoreWebView2WebResourceRequestedEventArgs, get_ResourceContext),
      SLOT(ICoreWebView2WebMessageReceivedEventArgs, get_Source),
      SLOT(ICoreWebView2WebMessageReceivedEventArgs, get_WebMessageAsJson),
      SLOT(ICoreWebView2WebMessageReceivedEventArgs, TryGetWebMessageAsString),
      SLOT(ICoreWebView2NavigationStartingEventArgs, get_Uri),
      SLOT(ICoreWebView2NavigationStartingEventArgs, get_IsUserInitiated),
      SLOT(ICoreWebView2NavigationStartingEventArgs, get_IsRedirected),
      SLOT(ICoreWebView2NavigationStartingEventArgs, get_RequestHeaders),
      SLOT(ICoreWebView2NavigationStartingEventArgs, get_Cancel),
      SLOT(ICoreWebView2NavigationStartingEventArgs, put_Cancel),
      SLOT(ICoreWebView2NavigationStartingEventArgs, get_NavigationId),
      SLOT(ICoreWebView2NewWindowRequestedEventArgs, get_Uri),
      SLOT(ICoreWebView2NewWindowRequestedEventArgs, put_NewWindow),
      SLOT(ICoreWebView2NewWindowRequestedEventArgs, get_NewWindow),
      SLOT(ICoreWebView2NewWindowRequestedEventArgs, put_Handled),
      SLOT(ICoreWebView2NewWindowRequestedEventArgs, get_Handled),
      SLOT(ICoreWebView2NewWindowRequestedEventArgs, get_IsUserInitiated),
      SLOT(ICoreWebView2NewWindowRequestedEventArgs, GetDeferral),
      SLOT(ICoreWebView2NewWindowRequestedEventArgs, get_WindowFeatures),
      SLOT(ICoreWebView2HttpRequestHeaders, GetHeader),
      SLOT(ICoreWebView2HttpRequestHeaders, GetHeaders),
      SLOT(ICoreWebView2HttpRequestHeaders, Contains),
      SLOT(ICoreWebView2HttpRequestHeaders, SetHeader),
      SLOT(ICoreWebView2HttpRequestHeaders, RemoveHeader),
      SLOT(ICoreWebView2HttpRequestHeaders, GetIterator),
      SLOT(ICoreWebView2HttpResponseHeaders, AppendHeader),
      SLOT(ICoreWebView2HttpResponseHeaders, Contains),
      SLOT(ICoreWebView2HttpResponseHeaders, GetHeader),
      SLOT(ICoreWebView2HttpResponseHeaders, GetHeaders),
      SLOT(ICoreWebView2HttpResponseHeaders, GetIterator),
      SLOT(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, Invoke),
      SLOT(ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, Invoke),
      SLOT(ICoreWebView2WebResourceRequestedEventHandler, Invoke),
      SLOT(ICoreWebView2WebMessageReceivedEventHandler, Invoke),
      SLOT(ICoreWebView2NavigationStartingEventHandler, Invoke),
      SLOT(ICoreWebView2NewWindowRequestedEventHandler, Invoke),
      SLOT(ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler, Invoke),
      SLOT(ICoreWebView2ExecuteScriptCompletedHandler, Invoke),
      SLOT(ICoreWebView2Controller3, get_RasterizationScale),
      SLOT(ICoreWebView2Controller3, put_RasterizationScale),
      SLOT(ICoreWebView2Controller3, get_ShouldDetectMonitorScaleChanges),
      SLOT(ICoreWebView2Controller3, put_ShouldDetectMonitorScaleChanges),
      SLOT(ICoreWebView2Controller3, add_RasterizationScaleChanged),
      SLOT(ICoreWebView2Controller3, remove_RasterizationScaleChanged),
      SLOT(ICoreWebView2Controller3, get_BoundsMode),
      SLOT(ICoreWebView2Controller3, put_BoundsMode),
      SLOT(ICoreWebView2Controller4, get_AllowExternalDrop),
      SLOT(ICoreWebView2Controller4, put_AllowExternalDrop),
      SLOT(ICoreWebView2_2, add_WebResourceResponseReceived),
      SLOT(ICoreWebView2_2, remove_WebResourceResponseReceived),
      SLOT(ICoreWebView2_2, NavigateWithWebResourceRequest),
      SLOT(ICoreWebView2_2, add_DOMContentLoaded),
      SLOT(ICoreWebView2_2, remove_DOMContentLoaded),
      SLOT(ICoreWebView2_2, get_CookieManager),
      SLOT(ICoreWebView2_2, get_Environment),
      SLOT(ICoreWebView2_3, TrySuspend),
      SLOT(ICoreWebView2_3, Resume),
      SLOT(ICoreWebView2_3, get_IsSuspended),
      SLOT(ICoreWebView2_3, SetVirtualHostNameToFolderMapping),
      SLOT(ICoreWebView2_3, ClearVirtualHostNameToFolderMapping),
      SLOT(ICoreWebView2_4, add_FrameCreated),
      SLOT(ICoreWebView2_4, remove_FrameCreated),
      SLOT(ICoreWebView2_4, add_DownloadStarting),
      SLOT(ICoreWebView2_4, remove_DownloadStarting),
      SLOT(ICoreWebView2Settings2, get_UserAgent),
      SLOT(ICoreWebView2Settings2, put_UserAgent),
      SLOT(ICoreWebView2Settings3, get_AreBrowserAcceleratorKeysEnabled),
      SLOT(ICoreWebView2Settings3, put_AreBrowserAcceleratorKeysEnabled),
      SLOT(ICoreWebView2Settings4, get_IsPasswordAutosaveEnabled),
      SLOT(ICoreWebView2Settings4, put_IsPasswordAutosaveEnabled),
      SLOT(ICoreWebView2Settings4, get_IsGeneralAutofillEnabled),
      SLOT(ICoreWebView2Settings4, put_IsGeneralAutofillEnabled),
      SLOT(ICoreWebView2DownloadStartingEventArgs, get_DownloadOperation),
      SLOT(ICoreWebView2DownloadStartingEventArgs, get_Cancel),
      SLOT(ICoreWebView2DownloadStartingEventArgs, put_Cancel),
      SLOT(ICoreWebView2DownloadStartingEventArgs, get_ResultFilePath),
      SLOT(ICoreWebView2DownloadStartingEventArgs, put_ResultFilePath),
      SLOT(ICoreWebView2DownloadStartingEventArgs, get_Handled),
      SLOT(ICoreWebView2DownloadStartingEventArgs, put_Handled),
      SLOT(ICoreWebView2DownloadStartingEventArgs, GetDeferral),
      SLOT(ICoreWebView2PermissionRequestedEventArgs, get_Uri),
      SLOT(ICoreWebView2PermissionRequestedEventArgs, get_PermissionKind),
      SLOT(ICoreWebView2PermissionRequestedEventArgs, get_IsUserInitiated),
      SLOT(ICoreWebView2PermissionRequestedEventArgs, get_State),
      SLOT(ICoreWebView2PermissionRequestedEventArgs, put_State),
      SLOT(ICoreWebView2PermissionRequestedEventArgs, GetDeferral),
      SLOT(ICoreWebView2ProcessFailedEventArgs, get_ProcessFailedKind),
      SLOT(ICoreWebView2DownloadStartingEventHandler, Invoke),
      SLOT(ICoreWebView2PermissionRequestedEventHandler, Invoke),
      SLOT(ICoreWebView2ProcessFailedEventHandler, Invoke),
      SLOT(ICoreWebView2ContentLoadingEventArgs, get_IsErrorPage),
      SLOT(ICoreWebView2ContentLoadingEventArgs, get_NavigationId),
      SLOT(ICoreWebView2ContentLoadingEventHandler, Invoke),
  };
}

#undef SLOT

// Writes a GUID as lower-case hex in groups of 8-4-4-4-12 digits, without braces. The IID test
// compares text, so the published table must use this same form. IUnknown's IID, for one, comes
// out as 00000000-0000-0000-c000-000000000046.
std::string iid_text(const GUID& g) {
  // The text takes 32 digits, 4 hyphens and the closing null, 37 characters in all, so 40 leaves a
  // little room.
  char text[40];
  // The widths with leading zeros matter: a Data1 of 0x1a must print as 0000001a, or equal IIDs
  // would differ as text. The first two bytes of Data4 make the fourth group and the other six the
  // last one. Data1 is cast so that its type is the one that %lx expects.
  std::snprintf(text, sizeof text, "%08lx-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                static_cast<unsigned long>(g.Data1), g.Data2, g.Data3, g.Data4[0], g.Data4[1],
                g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return text;
}

// Pairs an interface's name, as spelled in the argument, with the address of its declared IID. The
// name is the key that the published table is matched on, so a renamed interface has to be renamed
// in both places.
#define IID_OF(I)                            \
  std::pair<std::string_view, const GUID*> { \
#I, kIid < I>                            \
  }

// Goes through the published interfaces and looks each one up among the declared ones. An
// interface in the published table but not in the map is a failure; one that is only in the map is
// not looked at.
TEST(Webview2Declarations, EveryIidIsThePublishedOne) {
  // Holds pointers, not copies, so what is compared below is the very GUID the window's code gets
  // from kIid. This list is kept by hand: a new interface in the published table needs its IID_OF
  // line here.
  const std::map<std::string_view, const GUID*> declared = {
      IID_OF(ICoreWebView2Environment),
      IID_OF(ICoreWebView2Controller),
      IID_OF(ICoreWebView2Controller2),
      IID_OF(ICoreWebView2),
      IID_OF(ICoreWebView2Settings),
      IID_OF(ICoreWebView2WebResourceRequest),
      IID_OF(ICoreWebView2WebResourceResponse),
      IID_OF(ICoreWebView2WebResourceRequestedEventArgs),
      IID_OF(ICoreWebView2WebMessageReceivedEventArgs),
      IID_OF(ICoreWebView2NavigationStartingEventArgs),
      IID_OF(ICoreWebView2NewWindowRequestedEventArgs),
      IID_OF(ICoreWebView2HttpRequestHeaders),
      IID_OF(ICoreWebView2HttpResponseHeaders),
      IID_OF(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler),
      IID_OF(ICoreWebView2CreateCoreWebView2ControllerCompletedHandler),
      IID_OF(ICoreWebView2WebResourceRequestedEventHandler),
      IID_OF(ICoreWebView2WebMessageReceivedEventHandler),
      IID_OF(ICoreWebView2NavigationStartingEventHandler),
      IID_OF(ICoreWebView2NewWindowRequestedEventHandler),
      IID_OF(ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler),
      IID_OF(ICoreWebView2ExecuteScriptCompletedHandler),
      IID_OF(ICoreWebView2Controller3),
      IID_OF(ICoreWebView2Controller4),
      IID_OF(ICoreWebView2_2),
      IID_OF(ICoreWebView2_3),
      IID_OF(ICoreWebView2_4),
      IID_OF(ICoreWebView2Settings2),
      IID_OF(ICoreWebView2Settings3),
      IID_OF(ICoreWebView2Settings4),
      IID_OF(ICoreWebView2DownloadStartingEventArgs),
      IID_OF(ICoreWebView2PermissionRequestedEventArgs),
      IID_OF(ICoreWebView2ProcessFailedEventArgs),
      IID_OF(ICoreWebView2DownloadStartingEventHandler),
      IID_OF(ICoreWebView2PermissionRequestedEventHandler),
      IID_OF(ICoreWebView2ProcessFailedEventHandler),
      IID_OF(ICoreWebView2ContentLoadingEventArgs),
      IID_OF(ICoreWebView2ContentLoadingEventHandler),
  };
  for (const auto& published : test::published_interfaces()) {
    // Adds the interface's name to any failure in this round of the loop. Without it a mismatch
    // would show two GUIDs and not say whose they are.
    SCOPED_TRACE(std::string(published.name));
    const auto found = declared.find(published.name);
    // An assertion, because the next lines read through `found`; at end() that would be undefined.
    // It ends the whole test, so the interfaces after a missing one go unchecked until its line is
    // added.
    ASSERT_NE(found, declared.end());
    // A null kIid has to stop the test here, since the comparison below dereferences it.
    ASSERT_NE(found->second, nullptr);
    // An expectation, so that one wrong IID does not hide others: the loop goes on to the next
    // interface. A wrong IID matters at run time because QueryInterface picks the interface by it.
    EXPECT_EQ(iid_text(*found->second), published.iid);
  }
}

#undef IID_OF

// Works out where each published method belongs from the table alone, then compares that with the
// slot measured from the declaration. COM calls go by slot and not by name, so a method declared
// out of place would compile and then call a different function.
TEST(Webview2Declarations, EveryMethodSitsInItsPublishedSlot) {
  // An index by name for walking from an interface to its bases. It keeps pointers that are used
  // after this loop has ended, so it relies on published_interfaces() giving out storage that
  // outlasts the call.
  std::map<std::string_view, const test::PublishedInterface*> by_name;
  for (const auto& published : test::published_interfaces()) by_name[published.name] = &published;
  // Slots before an interface's own: IUnknown's three, then its bases' methods.
  auto first_own_slot = [&](std::string_view name) {
    // QueryInterface, AddRef and Release take slots 0 to 2 in every COM interface, so an interface
    // derived straight from IUnknown has its first own method in slot 3.
    std::size_t slot = 3;
    // Starts from the base, not the interface itself, whose own methods come after this count.
    // IUnknown ends the walk and needs no entry in the table. Any other base must have one: at()
    // throws for a name that is not there, which fails the test.
    for (auto base = by_name.at(name)->base; base != "IUnknown"; base = by_name.at(base)->base) {
      // With the methods listed above and each settings interface based on the one before it,
      // ICoreWebView2Settings4 gives 3 + 2 (Settings3) + 2 (Settings2) + 18 (Settings) = 25.
      slot += by_name.at(base)->methods.size();
    }
    return slot;
  };
  // Keyed by interface and method together, because method names recur: get_Uri, GetDeferral and
  // Invoke each belong to several interfaces, in different places or with different arguments.
  std::map<std::pair<std::string_view, std::string_view>, std::size_t> declared;
  // The vector lives only as long as this loop. The views copied into the keys stay good, since
  // they point at literals and not into the vector.
  for (const DeclaredSlot& d : declared_slots()) declared[{d.owner, d.method}] = d.slot;
  for (const auto& published : test::published_interfaces()) {
    // The same for all of this interface's methods, so it is worked out once, before the loop over
    // them.
    const std::size_t first = first_own_slot(published.name);
    // The index is the method's place in the published order, so the order of `methods` in the
    // table is part of what is being tested and must not be sorted or grouped.
    for (std::size_t i = 0; i < published.methods.size(); ++i) {
      const auto found = declared.find({published.name, published.methods[i]});
      // Reached when declared_slots() has no entry for a published method. It ends the test, since
      // the next line reads through `found`.
      ASSERT_NE(found, declared.end()) << published.name << "::" << published.methods[i];
      // A method left out or put in too early shifts those after it by one, so a run of failures
      // usually has its cause at the first one reported. Two methods of an interface swapped show
      // up as just two failures. For ICoreWebView2Settings4, whose own methods start at 25, the
      // fourth one has i = 3 and belongs in slot 28.
      EXPECT_EQ(found->second, first + i) << published.name << "::" << published.methods[i];
    }
  }
}

}  // namespace
}  // namespace mk::webview2
