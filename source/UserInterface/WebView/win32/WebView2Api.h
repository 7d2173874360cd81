// The WebView2 interfaces the launcher calls, declared by us from the published interface
// descriptions: interface ids, and every method slot up to the last one we call, in
// declaration (slot) order. Methods we never call keep their slots under their published
// names; their argument lists are reduced to what keeps the call frame harmless, since
// nothing calls them. Every method and every handler's Invoke is __stdcall
// (STDMETHODCALLTYPE): on 32-bit Windows anything else unbalances the stack.
//
// Argument kinds as published: completion handlers take (HRESULT, result interface), event
// handlers take (sender, event arguments); put_Bounds takes a RECT by value; remove_
// methods take the EventRegistrationToken (one 64-bit value) by value; BOOL properties are
// 32-bit BOOLs; strings handed out are CoTaskMemAlloc'ed UTF-16 that the caller frees with
// CoTaskMemFree.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <objbase.h>
#include <unknwn.h>

#include <cstdint>

namespace kelmarn::webview2 {

// remove_ methods take this struct by value, so it must stay a single 64-bit member. Any other
// size changes what the callee pops under __stdcall.
struct EventRegistrationToken {
    std::int64_t value;
};

// These are declared ahead so that handler signatures and runtime objects can name each other
// before they are defined. Each one is completed below as a struct derived from IUnknown.
struct ICoreWebView2;
struct ICoreWebView2Controller;
struct ICoreWebView2Environment;
struct ICoreWebView2WebMessageReceivedEventArgs;
struct ICoreWebView2NavigationCompletedEventArgs;
struct ICoreWebView2NavigationStartingEventArgs;
struct ICoreWebView2NewWindowRequestedEventArgs;

// {4E8A3389-C9D8-4BD2-B6B5-124FEE6CC14D}
inline constexpr IID IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler = {
    0x4E8A3389, 0xC9D8, 0x4BD2, {0xB6, 0xB5, 0x12, 0x4F, 0xEE, 0x6C, 0xC1, 0x4D}};
// {6C4819F3-C9B7-4260-8127-C9F5BDE7F68C}
inline constexpr IID IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler = {
    0x6C4819F3, 0xC9B7, 0x4260, {0x81, 0x27, 0xC9, 0xF5, 0xBD, 0xE7, 0xF6, 0x8C}};
// {57213F19-00E6-49FA-8E07-898EA01ECBD2}
inline constexpr IID IID_ICoreWebView2WebMessageReceivedEventHandler = {
    0x57213F19, 0x00E6, 0x49FA, {0x8E, 0x07, 0x89, 0x8E, 0xA0, 0x1E, 0xCB, 0xD2}};
// {D33A35BF-1C49-4F98-93AB-006E0533FE1C}
inline constexpr IID IID_ICoreWebView2NavigationCompletedEventHandler = {
    0xD33A35BF, 0x1C49, 0x4F98, {0x93, 0xAB, 0x00, 0x6E, 0x05, 0x33, 0xFE, 0x1C}};
// {9ADBE429-F36D-432B-9DDC-F8881FBD76E3}
inline constexpr IID IID_ICoreWebView2NavigationStartingEventHandler = {
    0x9ADBE429, 0xF36D, 0x432B, {0x9D, 0xDC, 0xF8, 0x88, 0x1F, 0xBD, 0x76, 0xE3}};
// {D4C185FE-C81C-4989-97AF-2D3FA7AB5651}
inline constexpr IID IID_ICoreWebView2NewWindowRequestedEventHandler = {
    0xD4C185FE, 0xC81C, 0x4989, {0x97, 0xAF, 0x2D, 0x3F, 0xA7, 0xAB, 0x56, 0x51}};
// {FDF8B738-EE1E-4DB2-A329-8D7D7B74D792}: asked for with QueryInterface (HTTP status).
inline constexpr IID IID_ICoreWebView2NavigationCompletedEventArgs2 = {
    0xFDF8B738, 0xEE1E, 0x4DB2, {0xA3, 0x29, 0x8D, 0x7D, 0x7B, 0x74, 0xD7, 0x92}};

// The ids of the interfaces we only receive, never ask for; kept for reference and for
// the test runtime:
//   ICoreWebView2                              {76ECEACB-0462-4D94-AC83-423A6793775E}
//   ICoreWebView2Controller                    {4D00C0D1-9434-4EB6-8078-8697A560334F}
//   ICoreWebView2Environment                   {B96D755E-0319-4E92-A296-23436F46A1FC}
//   ICoreWebView2WebMessageReceivedEventArgs   {0F99A40C-E962-4207-9E92-E3D542EFF849}
//   ICoreWebView2NavigationCompletedEventArgs  {30D68B7D-20D9-4752-A9CA-EC8448FBB5C1}
//   ICoreWebView2NavigationStartingEventArgs   {5B495469-E119-438A-9B18-7604F25F2E49}
//   ICoreWebView2NewWindowRequestedEventArgs   {34ACB11C-FC37-4418-9132-F9C21D1EAFB9}

// --- Handlers (implemented by the launcher) ------------------------------------------

// Slot 3: Invoke(HRESULT errorCode, ICoreWebView2Environment* createdEnvironment).
struct ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler : IUnknown {
    // IUnknown takes slots 0 to 2 (QueryInterface, AddRef, Release), so the first method declared
    // here is slot 3. ComHandler overrides it and forwards both arguments to its function object.
    virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT errorCode, ICoreWebView2Environment* result) = 0;
};

// Slot 3: Invoke(HRESULT errorCode, ICoreWebView2Controller* createdController).
struct ICoreWebView2CreateCoreWebView2ControllerCompletedHandler : IUnknown {
    // This has the same shape as the environment handler and differs only in its interface id and
    // result type. That is why one ComHandler template serves both.
    virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT errorCode, ICoreWebView2Controller* result) = 0;
};

// Slot 3: Invoke(ICoreWebView2* sender, args).
struct ICoreWebView2WebMessageReceivedEventHandler : IUnknown {
    // All four event handlers receive the sender as ICoreWebView2, which matches the Sender type
    // the ComEventHandler aliases fix.
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2WebMessageReceivedEventArgs* args) = 0;
};
struct ICoreWebView2NavigationCompletedEventHandler : IUnknown {
    // The navigation arguments object is valid only for the duration of this call unless the
    // handler AddRefs it.
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2NavigationCompletedEventArgs* args) = 0;
};
struct ICoreWebView2NavigationStartingEventHandler : IUnknown {
    // This Invoke runs before the navigation proceeds, which is what lets the handler cancel it
    // through the arguments.
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2NavigationStartingEventArgs* args) = 0;
};
struct ICoreWebView2NewWindowRequestedEventHandler : IUnknown {
    // Like the other event handlers, this has one method of its own at slot 3.
    virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2NewWindowRequestedEventArgs* args) = 0;
};

// --- Objects of the runtime (called by the launcher) ----------------------------------

// Slots 3..: we call CreateCoreWebView2Controller (3) only.
struct ICoreWebView2Environment : IUnknown {
    // A method's slot is its position in declaration order. Any later methods added here must
    // follow the published order exactly.
    virtual HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
        HWND parentWindow, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) = 0;  // 3
};

// Slots 3..25; we call put_IsVisible (4), put_Bounds (6), Close (24), get_CoreWebView2 (25).
struct ICoreWebView2Controller : IUnknown {
    // Every declaration fixes a slot. Removing or reordering any line here, even an uncalled
    // getter, would shift put_IsVisible, put_Bounds, Close and get_CoreWebView2 onto other
    // methods.
    virtual HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* isVisible) = 0;                      // 3
    virtual HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL isVisible) = 0;                       // 4
    virtual HRESULT STDMETHODCALLTYPE get_Bounds(RECT* bounds) = 0;                            // 5
    // On 32-bit Windows the RECT is copied onto the stack as four 32-bit LONGs. Declaring it as
    // RECT* would push 4 bytes where the callee pops 16.
    virtual HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) = 0;                             // 6
    // The zoom value is a double, 8 bytes, in both the getter and the setter.
    virtual HRESULT STDMETHODCALLTYPE get_ZoomFactor(double* zoomFactor) = 0;                  // 7
    virtual HRESULT STDMETHODCALLTYPE put_ZoomFactor(double zoomFactor) = 0;                   // 8
    // Handler parameters of uncalled add_ methods are typed IUnknown*. Every interface pointer has
    // the same size, so the frame is unchanged.
    virtual HRESULT STDMETHODCALLTYPE add_ZoomFactorChanged(IUnknown* handler, EventRegistrationToken* token) = 0;  // 9
    virtual HRESULT STDMETHODCALLTYPE remove_ZoomFactorChanged(EventRegistrationToken token) = 0;                   // 10
    virtual HRESULT STDMETHODCALLTYPE SetBoundsAndZoomFactor(RECT bounds, double zoomFactor) = 0;                   // 11
    // This enumeration argument is declared as int, which has the same 32-bit width.
    virtual HRESULT STDMETHODCALLTYPE MoveFocus(int reason) = 0;                                                    // 12
    virtual HRESULT STDMETHODCALLTYPE add_MoveFocusRequested(IUnknown* handler, EventRegistrationToken* token) = 0; // 13
    virtual HRESULT STDMETHODCALLTYPE remove_MoveFocusRequested(EventRegistrationToken token) = 0;                  // 14
    virtual HRESULT STDMETHODCALLTYPE add_GotFocus(IUnknown* handler, EventRegistrationToken* token) = 0;           // 15
    virtual HRESULT STDMETHODCALLTYPE remove_GotFocus(EventRegistrationToken token) = 0;                            // 16
    virtual HRESULT STDMETHODCALLTYPE add_LostFocus(IUnknown* handler, EventRegistrationToken* token) = 0;          // 17
    virtual HRESULT STDMETHODCALLTYPE remove_LostFocus(EventRegistrationToken token) = 0;                           // 18
    virtual HRESULT STDMETHODCALLTYPE add_AcceleratorKeyPressed(IUnknown* handler, EventRegistrationToken* token) = 0;  // 19
    virtual HRESULT STDMETHODCALLTYPE remove_AcceleratorKeyPressed(EventRegistrationToken token) = 0;                   // 20
    // Both parent-window methods must keep their place even though neither is called, because
    // Close follows two slots later.
    virtual HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND* parentWindow) = 0;                // 21
    virtual HRESULT STDMETHODCALLTYPE put_ParentWindow(HWND parentWindow) = 0;                 // 22
    virtual HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() = 0;                 // 23
    // Twenty-one declarations, slots 3 to 23, precede Close. All of them must be present for Close
    // and get_CoreWebView2 to land on 24 and 25.
    virtual HRESULT STDMETHODCALLTYPE Close() = 0;                                             // 24
    // Under the COM rule for out pointers, the ICoreWebView2 handed back carries a reference that
    // the caller must Release.
    virtual HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** coreWebView2) = 0;      // 25
};

// Slots 3..45; we call Navigate (5), NavigateToString (6), add_NavigationStarting (7),
// add_NavigationCompleted (15), PostWebMessageAsString (33), add_WebMessageReceived (34),
// add_NewWindowRequested (44).
struct ICoreWebView2 : IUnknown {
    // The settings object is never used, so IUnknown** is enough. It still has to occupy slot 3 so
    // that Navigate lands on 5.
    virtual HRESULT STDMETHODCALLTYPE get_Settings(IUnknown** settings) = 0;                   // 3
    virtual HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) = 0;                             // 4
    // The address and the HTML are NUL-terminated UTF-16, so UTF-8 text must be converted before
    // these calls.
    virtual HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) = 0;                               // 5
    virtual HRESULT STDMETHODCALLTYPE NavigateToString(LPCWSTR htmlContent) = 0;               // 6
    // Registering here writes a token through the second argument, and remove_NavigationStarting
    // (8) takes that token back by value.
    virtual HRESULT STDMETHODCALLTYPE add_NavigationStarting(ICoreWebView2NavigationStartingEventHandler* handler,
                                                             EventRegistrationToken* token) = 0;  // 7
    virtual HRESULT STDMETHODCALLTYPE remove_NavigationStarting(EventRegistrationToken token) = 0;  // 8
    // From here to slot 14, the uncalled add_/remove_ pairs take two slots each. So
    // add_NavigationCompleted falls at 7 + 2 × 4 = 15.
    virtual HRESULT STDMETHODCALLTYPE add_ContentLoading(IUnknown* handler, EventRegistrationToken* token) = 0;  // 9
    virtual HRESULT STDMETHODCALLTYPE remove_ContentLoading(EventRegistrationToken token) = 0;                   // 10
    virtual HRESULT STDMETHODCALLTYPE add_SourceChanged(IUnknown* handler, EventRegistrationToken* token) = 0;   // 11
    virtual HRESULT STDMETHODCALLTYPE remove_SourceChanged(EventRegistrationToken token) = 0;                    // 12
    virtual HRESULT STDMETHODCALLTYPE add_HistoryChanged(IUnknown* handler, EventRegistrationToken* token) = 0;  // 13
    virtual HRESULT STDMETHODCALLTYPE remove_HistoryChanged(EventRegistrationToken token) = 0;                   // 14
    // The handler reaches the completion arguments, whose getters report success, error status and
    // navigation id.
    virtual HRESULT STDMETHODCALLTYPE add_NavigationCompleted(ICoreWebView2NavigationCompletedEventHandler* handler,
                                                              EventRegistrationToken* token) = 0;  // 15
    virtual HRESULT STDMETHODCALLTYPE remove_NavigationCompleted(EventRegistrationToken token) = 0;  // 16
    // Five uncalled event pairs fill slots 17 to 26 and keep the later called methods in place.
    virtual HRESULT STDMETHODCALLTYPE add_FrameNavigationStarting(IUnknown* handler, EventRegistrationToken* token) = 0;   // 17
    virtual HRESULT STDMETHODCALLTYPE remove_FrameNavigationStarting(EventRegistrationToken token) = 0;                    // 18
    virtual HRESULT STDMETHODCALLTYPE add_FrameNavigationCompleted(IUnknown* handler, EventRegistrationToken* token) = 0;  // 19
    virtual HRESULT STDMETHODCALLTYPE remove_FrameNavigationCompleted(EventRegistrationToken token) = 0;                   // 20
    virtual HRESULT STDMETHODCALLTYPE add_ScriptDialogOpening(IUnknown* handler, EventRegistrationToken* token) = 0;       // 21
    virtual HRESULT STDMETHODCALLTYPE remove_ScriptDialogOpening(EventRegistrationToken token) = 0;                        // 22
    virtual HRESULT STDMETHODCALLTYPE add_PermissionRequested(IUnknown* handler, EventRegistrationToken* token) = 0;       // 23
    virtual HRESULT STDMETHODCALLTYPE remove_PermissionRequested(EventRegistrationToken token) = 0;                        // 24
    virtual HRESULT STDMETHODCALLTYPE add_ProcessFailed(IUnknown* handler, EventRegistrationToken* token) = 0;             // 25
    virtual HRESULT STDMETHODCALLTYPE remove_ProcessFailed(EventRegistrationToken token) = 0;                              // 26
    // The script, preview and reload methods fill slots 27 to 31 with reduced argument lists so
    // that the two post methods stay at 32 and 33.
    virtual HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(LPCWSTR javaScript, IUnknown* handler) = 0;     // 27
    virtual HRESULT STDMETHODCALLTYPE RemoveScriptToExecuteOnDocumentCreated(LPCWSTR id) = 0;                             // 28
    virtual HRESULT STDMETHODCALLTYPE ExecuteScript(LPCWSTR javaScript, IUnknown* handler) = 0;                           // 29
    virtual HRESULT STDMETHODCALLTYPE CapturePreview(int imageFormat, IUnknown* imageStream, IUnknown* handler) = 0;      // 30
    virtual HRESULT STDMETHODCALLTYPE Reload() = 0;                                                                        // 31
    // The JSON post sits directly before the string post. Swapping these two declarations would
    // send every string post through the JSON method.
    virtual HRESULT STDMETHODCALLTYPE PostWebMessageAsJson(LPCWSTR webMessageAsJson) = 0;                                 // 32
    // Unlike slot 32, the text is handed to the page as a string rather than parsed as JSON.
    virtual HRESULT STDMETHODCALLTYPE PostWebMessageAsString(LPCWSTR webMessageAsString) = 0;                             // 33
    // This is the last add_ before the long run of uncalled slots, and its token comes back
    // through the second argument as usual.
    virtual HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* handler,
                                                             EventRegistrationToken* token) = 0;  // 34
    virtual HRESULT STDMETHODCALLTYPE remove_WebMessageReceived(EventRegistrationToken token) = 0;  // 35
    // This takes three pointer arguments (two strings and a handler) and occupies slot 36.
    virtual HRESULT STDMETHODCALLTYPE CallDevToolsProtocolMethod(LPCWSTR methodName, LPCWSTR parametersAsJson,
                                                                 IUnknown* handler) = 0;  // 36
    // The process id is a 32-bit unsigned value written through the pointer.
    virtual HRESULT STDMETHODCALLTYPE get_BrowserProcessId(UINT32* value) = 0;                 // 37
    virtual HRESULT STDMETHODCALLTYPE get_CanGoBack(BOOL* canGoBack) = 0;                      // 38
    virtual HRESULT STDMETHODCALLTYPE get_CanGoForward(BOOL* canGoForward) = 0;                // 39
    // The history methods, slots 38 to 41, are uncalled placeholders between the message methods
    // and Stop.
    virtual HRESULT STDMETHODCALLTYPE GoBack() = 0;                                            // 40
    virtual HRESULT STDMETHODCALLTYPE GoForward() = 0;                                         // 41
    virtual HRESULT STDMETHODCALLTYPE GetDevToolsProtocolEventReceiver(LPCWSTR eventName, IUnknown** receiver) = 0;  // 42
    virtual HRESULT STDMETHODCALLTYPE Stop() = 0;                                              // 43
    // Slot 44 is the last called slot. It depends on every declaration from 3 to 43 being present
    // and in order.
    virtual HRESULT STDMETHODCALLTYPE add_NewWindowRequested(ICoreWebView2NewWindowRequestedEventHandler* handler,
                                                             EventRegistrationToken* token) = 0;  // 44
    // remove_NewWindowRequested closes the table described here at slot 45.
    virtual HRESULT STDMETHODCALLTYPE remove_NewWindowRequested(EventRegistrationToken token) = 0;  // 45
};

// Slots 3..5; we call get_Source (3) and TryGetWebMessageAsString (5).
struct ICoreWebView2WebMessageReceivedEventArgs : IUnknown {
    // The address of the document that posted arrives here. It can be checked against the own page
    // with samePage before the message is passed on.
    virtual HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* source) = 0;                          // 3
    virtual HRESULT STDMETHODCALLTYPE get_WebMessageAsJson(LPWSTR* webMessageAsJson) = 0;      // 4
    // This comes after the uncalled JSON getter at slot 4, so both getters must stay declared in
    // this order.
    virtual HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* webMessageAsString) = 0;  // 5
};

// Slots 3..5; we call all three.
struct ICoreWebView2NavigationCompletedEventArgs : IUnknown {
    // The result is a 32-bit BOOL, so it is tested as non-zero rather than against TRUE.
    virtual HRESULT STDMETHODCALLTYPE get_IsSuccess(BOOL* isSuccess) = 0;                      // 3
    // The KELMARN_WEBVIEW_STATUS_* constants follow the int values reported here, for example 6
    // for an unreachable server.
    virtual HRESULT STDMETHODCALLTYPE get_WebErrorStatus(int* webErrorStatus) = 0;             // 4
    // The same id is reported by the navigation-starting arguments at slot 9, which lets a
    // completion be matched to the start it belongs to.
    virtual HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* navigationId) = 0;              // 5
};

// The second version adds get_HttpStatusCode (6) after the first version's slots.
struct ICoreWebView2NavigationCompletedEventArgs2 : ICoreWebView2NavigationCompletedEventArgs {
    // This is reached only through QueryInterface with
    // IID_ICoreWebView2NavigationCompletedEventArgs2. Because it derives from the first version,
    // it takes slot 6 after the three inherited methods. An object without it answers
    // E_NOINTERFACE.
    virtual HRESULT STDMETHODCALLTYPE get_HttpStatusCode(int* httpStatusCode) = 0;             // 6
};

// Slots 3..9; we call get_Uri (3), get_IsUserInitiated (4), put_Cancel (8), get_NavigationId (9).
struct ICoreWebView2NavigationStartingEventArgs : IUnknown {
    // The address about to be loaded is what a handler compares with the own page to decide
    // whether to cancel.
    virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;                                // 3
    // This tells a user action such as a click apart from a navigation the page starts by itself.
    virtual HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* isUserInitiated) = 0;          // 4
    virtual HRESULT STDMETHODCALLTYPE get_IsRedirected(BOOL* isRedirected) = 0;                // 5
    // The headers object is never read, so IUnknown** holds the slot.
    virtual HRESULT STDMETHODCALLTYPE get_RequestHeaders(IUnknown** requestHeaders) = 0;       // 6
    virtual HRESULT STDMETHODCALLTYPE get_Cancel(BOOL* cancel) = 0;                            // 7
    // Setting TRUE from inside the handler refuses the navigation. The uncalled getter at 7 must
    // stay declared before it.
    virtual HRESULT STDMETHODCALLTYPE put_Cancel(BOOL cancel) = 0;                             // 8
    // The id here pairs with get_NavigationId of the completion arguments.
    virtual HRESULT STDMETHODCALLTYPE get_NavigationId(UINT64* navigationId) = 0;              // 9
};

// Slots 3..8; we call get_Uri (3), put_Handled (6), get_IsUserInitiated (8).
struct ICoreWebView2NewWindowRequestedEventArgs : IUnknown {
    // The requested address is read as UTF-16 that the caller frees.
    virtual HRESULT STDMETHODCALLTYPE get_Uri(LPWSTR* uri) = 0;                                // 3
    // This is typed ICoreWebView2* and never called, which keeps slots 4 and 5 in place.
    virtual HRESULT STDMETHODCALLTYPE put_NewWindow(ICoreWebView2* newWindow) = 0;             // 4
    virtual HRESULT STDMETHODCALLTYPE get_NewWindow(ICoreWebView2** newWindow) = 0;            // 5
    // Marking the request handled stops the runtime from opening a window of its own.
    virtual HRESULT STDMETHODCALLTYPE put_Handled(BOOL handled) = 0;                           // 6
    virtual HRESULT STDMETHODCALLTYPE get_Handled(BOOL* handled) = 0;                          // 7
    // This sits at slot 8, after the uncalled get_Handled at 7.
    virtual HRESULT STDMETHODCALLTYPE get_IsUserInitiated(BOOL* isUserInitiated) = 0;          // 8
};

// --- The two loader entry points (exports of WebView2Loader.dll, or ours) --------------

// GetAvailableCoreWebView2BrowserVersionString(browserExecutableFolder, versionInfo):
// S_OK and a CoTaskMemAlloc'ed, NUL-terminated version, or a failure code.
using GetAvailableBrowserVersionStringFunction = HRESULT(STDMETHODCALLTYPE*)(LPCWSTR browserExecutableFolder,
                                                                             LPWSTR* versionInfo);
// CreateCoreWebView2EnvironmentWithOptions(browserExecutableFolder, userDataFolder,
// environmentOptions, handler): a failure code (and no call of the handler), or S_OK and
// later one call of the handler on the calling thread.
using CreateEnvironmentWithOptionsFunction = HRESULT(STDMETHODCALLTYPE*)(
    LPCWSTR browserExecutableFolder, LPCWSTR userDataFolder, IUnknown* environmentOptions,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);

}  // namespace kelmarn::webview2
