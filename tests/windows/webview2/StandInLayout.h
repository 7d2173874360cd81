/* The WebView2 interfaces as the stand-in runtime lays them out: one C struct of
 * function pointers per interface, slot by slot, every method __stdcall. Slots nobody
 * here implements are still listed (as "unused") so that each used method sits at its
 * published index; the index is written beside each entry.
 *
 * Where each layout comes from (two public sources each, never the SDK header):
 *  - slot order, argument kinds and the calling convention: the bindings generated from
 *    the vendor's metadata (windows-rs "webview2-com-sys", extern "system" = __stdcall),
 *    cross-checked against hand-written declarations in public projects (Pascal units
 *    with stdcall, an Odin binding, webview/webview);
 *  - interface ids: the same generated bindings and the type-library unit of
 *    WebView4Delphi (uWVTypeLibrary.pas);
 *  - the client library's entry point: jchv/OpenWebView2Loader and webview/webview.
 */
#ifndef KELMARN_STANDIN_LAYOUT_H
#define KELMARN_STANDIN_LAYOUT_H

#include <windows.h>

/* Declares, in plain C, the method tables of a COM-style WebView2 runtime. Each object is a struct
   whose first member points at a const table of __stdcall function pointers, and every table opens
   with the three IUnknown slots from WV2_UNKNOWN_SLOTS. A slot that no one implements is still a
   pointer-sized Wv2Unused field, so each typed slot keeps its index and a table can be filled in
   order with NULL in the gaps. The interface ids, the event token type and the client library's
   entry-point signature sit beside the tables, so an implementation needs only this header and
   windows.h. */
#define WV2_CALL __stdcall

/* Only the table pointer is declared, so any object built on this layout can be reached through
   this type for its IUnknown slots. */
typedef struct Wv2Unknown Wv2Unknown;
/* A placeholder is still one pointer wide, so every slot after it keeps its offset; tables put
   NULL here. */
typedef void* Wv2Unused;

/* IUnknown: 0 QueryInterface, 1 AddRef, 2 Release. */
#define WV2_UNKNOWN_SLOTS(Self)                                                        \
    HRESULT(WV2_CALL* QueryInterface)(Self * self, const GUID* iid, void** object); \
    ULONG(WV2_CALL* AddRef)(Self * self);                                             \
    ULONG(WV2_CALL* Release)(Self * self)

/* The smallest table, holding only the three IUnknown slots that every other table here starts
   with. */
typedef struct Wv2UnknownTable { WV2_UNKNOWN_SLOTS(Wv2Unknown); } Wv2UnknownTable;
/* Objects keep the table pointer as their first member, so a pointer to any of them can be cast to
   Wv2Unknown to call QueryInterface, AddRef or Release. */
struct Wv2Unknown { const Wv2UnknownTable* table; };

/* Every handler the host hands over: 3 Invoke(first, second). Completion handlers take
 * (HRESULT, result interface), event handlers (sender, event arguments); both are two
 * 32-bit values on this target, so one table serves both kinds. */
typedef struct Wv2Handler Wv2Handler;
/* Slot 3 is typed here as (HRESULT, object); the event table below gives the same slot two
   pointers instead, and the caller picks whichever view matches the handler it holds. */
typedef struct Wv2HandlerTable {
    WV2_UNKNOWN_SLOTS(Wv2Handler);
    /* Called once an asynchronous creation finishes, with the operation's result code and the
       object it produced. */
    HRESULT(WV2_CALL* InvokeCompleted)(Wv2Handler* self, HRESULT result, void* object); /* 3 */
} Wv2HandlerTable;
/* The same memory as Wv2HandlerTable; only the parameter types of slot 3 differ. */
typedef struct Wv2EventHandlerTable {
    WV2_UNKNOWN_SLOTS(Wv2Handler);
    /* sender is the object that raised the event, and args is that event's argument object. */
    HRESULT(WV2_CALL* InvokeEvent)(Wv2Handler* self, void* sender, void* args); /* 3 */
} Wv2EventHandlerTable;
/* Declared with the completion-handler table; code that raises events casts table to
   Wv2EventHandlerTable before calling slot 3. */
struct Wv2Handler { const Wv2HandlerTable* table; };

/* ICoreWebView2Environment {B96D755E-0319-4E92-A296-23436F46A1FC} */
typedef struct Wv2Environment Wv2Environment;
/* Eight slots. Only CreateCoreWebView2Controller and get_BrowserVersionString are typed; slot 4
   and slots 6 and 7 are placeholders. */
typedef struct Wv2EnvironmentTable {
    WV2_UNKNOWN_SLOTS(Wv2Environment);
    /* Asynchronous: the controller arrives later through slot 3 of handler, not through the return
       value. */
    HRESULT(WV2_CALL* CreateCoreWebView2Controller)(Wv2Environment* self, HWND parent, Wv2Handler* handler); /* 3 */
    Wv2Unused CreateWebResourceResponse;                                                                  /* 4 */
    /* Writes a newly allocated wide string through version. */
    HRESULT(WV2_CALL* get_BrowserVersionString)(Wv2Environment* self, LPWSTR* version);                   /* 5 */
    Wv2Unused add_NewBrowserVersionAvailable;                                                             /* 6 */
    Wv2Unused remove_NewBrowserVersionAvailable;                                                          /* 7 */
} Wv2EnvironmentTable;

/* ICoreWebView2Controller {4D00C0D1-9434-4EB6-8078-8697A560334F} */
typedef struct Wv2Controller Wv2Controller;
/* Twenty-six slots, 0 to 25. Placeholders fill slots 7 to 22 so that the last three typed methods
   land at 23, 24 and 25. */
typedef struct Wv2ControllerTable {
    WV2_UNKNOWN_SLOTS(Wv2Controller);
    HRESULT(WV2_CALL* get_IsVisible)(Wv2Controller* self, BOOL* visible);  /* 3 */
    HRESULT(WV2_CALL* put_IsVisible)(Wv2Controller* self, BOOL visible);   /* 4 */
    HRESULT(WV2_CALL* get_Bounds)(Wv2Controller* self, RECT* bounds);      /* 5 */
    /* The callee receives the four LONG fields themselves on the stack, so declaring this RECT*
       would misread the arguments. */
    HRESULT(WV2_CALL* put_Bounds)(Wv2Controller* self, RECT bounds);       /* 6: the RECT by value */
    Wv2Unused get_ZoomFactor;                                              /* 7 */
    Wv2Unused put_ZoomFactor;                                              /* 8 */
    Wv2Unused add_ZoomFactorChanged;                                       /* 9 */
    Wv2Unused remove_ZoomFactorChanged;                                    /* 10 */
    Wv2Unused SetBoundsAndZoomFactor;                                      /* 11 */
    Wv2Unused MoveFocus;                                                   /* 12 */
    Wv2Unused add_MoveFocusRequested;                                      /* 13 */
    Wv2Unused remove_MoveFocusRequested;                                   /* 14 */
    Wv2Unused add_GotFocus;                                                /* 15 */
    Wv2Unused remove_GotFocus;                                             /* 16 */
    Wv2Unused add_LostFocus;                                               /* 17 */
    Wv2Unused remove_LostFocus;                                            /* 18 */
    Wv2Unused add_AcceleratorKeyPressed;                                   /* 19 */
    Wv2Unused remove_AcceleratorKeyPressed;                                /* 20 */
    Wv2Unused get_ParentWindow;                                            /* 21 */
    Wv2Unused put_ParentWindow;                                            /* 22 */
    HRESULT(WV2_CALL* NotifyParentWindowPositionChanged)(Wv2Controller* self); /* 23 */
    HRESULT(WV2_CALL* Close)(Wv2Controller* self);                          /* 24 */
    /* Hands back the web view interface through an untyped pointer; the caller casts it to
       Wv2WebView. */
    HRESULT(WV2_CALL* get_CoreWebView2)(Wv2Controller* self, void** webView); /* 25 */
} Wv2ControllerTable;

/* ICoreWebView2 {76ECEACB-0462-4D94-AC83-423A6793775E}. Event registrations hand back
 * an EventRegistrationToken (one 64-bit value); remove_ takes it by value. */
typedef struct Wv2WebView Wv2WebView;
/* Expands to one event's two consecutive slots: add_ writes a token through its last argument, and
   remove_ takes that same token back by value. */
#define WV2_EVENT_PAIR(name)                                                                      \
    HRESULT(WV2_CALL* add_##name)(Wv2WebView * self, Wv2Handler * handler, __int64 * token); \
    HRESULT(WV2_CALL* remove_##name)(Wv2WebView * self, __int64 token)
/* Sixty-one slots, 0 to 60. Each WV2_EVENT_PAIR fills two of them, which is why those index
   comments show pairs. */
typedef struct Wv2WebViewTable {
    WV2_UNKNOWN_SLOTS(Wv2WebView);
    HRESULT(WV2_CALL* get_Settings)(Wv2WebView* self, void** settings); /* 3 */
    HRESULT(WV2_CALL* get_Source)(Wv2WebView* self, LPWSTR* uri);       /* 4 */
    HRESULT(WV2_CALL* Navigate)(Wv2WebView* self, LPCWSTR uri);         /* 5 */
    HRESULT(WV2_CALL* NavigateToString)(Wv2WebView* self, LPCWSTR html); /* 6 */
    WV2_EVENT_PAIR(NavigationStarting);                                 /* 7, 8 */
    WV2_EVENT_PAIR(ContentLoading);                                     /* 9, 10 */
    WV2_EVENT_PAIR(SourceChanged);                                      /* 11, 12 */
    WV2_EVENT_PAIR(HistoryChanged);                                     /* 13, 14 */
    WV2_EVENT_PAIR(NavigationCompleted);                                /* 15, 16 */
    WV2_EVENT_PAIR(FrameNavigationStarting);                            /* 17, 18 */
    WV2_EVENT_PAIR(FrameNavigationCompleted);                           /* 19, 20 */
    WV2_EVENT_PAIR(ScriptDialogOpening);                                /* 21, 22 */
    WV2_EVENT_PAIR(PermissionRequested);                                /* 23, 24 */
    WV2_EVENT_PAIR(ProcessFailed);                                      /* 25, 26 */
    Wv2Unused AddScriptToExecuteOnDocumentCreated;                      /* 27 */
    Wv2Unused RemoveScriptToExecuteOnDocumentCreated;                   /* 28 */
    Wv2Unused ExecuteScript;                                            /* 29 */
    Wv2Unused CapturePreview;                                           /* 30 */
    HRESULT(WV2_CALL* Reload)(Wv2WebView* self);                        /* 31 */
    /* Json comes before String in slot order; swapping these two lines would send each call to the
       other method. */
    HRESULT(WV2_CALL* PostWebMessageAsJson)(Wv2WebView* self, LPCWSTR json);   /* 32 */
    HRESULT(WV2_CALL* PostWebMessageAsString)(Wv2WebView* self, LPCWSTR text); /* 33 */
    WV2_EVENT_PAIR(WebMessageReceived);                                 /* 34, 35 */
    Wv2Unused CallDevToolsProtocolMethod;                               /* 36 */
    Wv2Unused get_BrowserProcessId;                                     /* 37 */
    Wv2Unused get_CanGoBack;                                            /* 38 */
    Wv2Unused get_CanGoForward;                                         /* 39 */
    Wv2Unused GoBack;                                                   /* 40 */
    Wv2Unused GoForward;                                                /* 41 */
    Wv2Unused GetDevToolsProtocolEventReceiver;                         /* 42 */
    /* Stop sits at 43, after seven placeholders for the navigation-history and devtools methods. */
    HRESULT(WV2_CALL* Stop)(Wv2WebView* self);                          /* 43 */
    WV2_EVENT_PAIR(NewWindowRequested);                                 /* 44, 45 */
    WV2_EVENT_PAIR(DocumentTitleChanged);                               /* 46, 47 */
    Wv2Unused get_DocumentTitle;                                        /* 48 */
    Wv2Unused AddHostObjectToScript;                                    /* 49 */
    Wv2Unused RemoveHostObjectFromScript;                               /* 50 */
    Wv2Unused OpenDevToolsWindow;                                       /* 51 */
    WV2_EVENT_PAIR(ContainsFullScreenElementChanged);                   /* 52, 53 */
    Wv2Unused get_ContainsFullScreenElement;                            /* 54 */
    WV2_EVENT_PAIR(WebResourceRequested);                               /* 55, 56 */
    Wv2Unused AddWebResourceRequestedFilter;                            /* 57 */
    Wv2Unused RemoveWebResourceRequestedFilter;                         /* 58 */
    WV2_EVENT_PAIR(WindowCloseRequested);                               /* 59, 60 */
} Wv2WebViewTable;

/* ICoreWebView2NavigationStartingEventArgs {5B495469-E119-438A-9B18-7604F25F2E49} */
typedef struct Wv2StartingArgs Wv2StartingArgs;
/* Slot 6 is a placeholder, so get_Cancel and put_Cancel keep indices 7 and 8. */
typedef struct Wv2StartingArgsTable {
    WV2_UNKNOWN_SLOTS(Wv2StartingArgs);
    HRESULT(WV2_CALL* get_Uri)(Wv2StartingArgs* self, LPWSTR* uri);              /* 3 */
    HRESULT(WV2_CALL* get_IsUserInitiated)(Wv2StartingArgs* self, BOOL* value);  /* 4 */
    HRESULT(WV2_CALL* get_IsRedirected)(Wv2StartingArgs* self, BOOL* value);     /* 5 */
    Wv2Unused get_RequestHeaders;                                                /* 6 */
    HRESULT(WV2_CALL* get_Cancel)(Wv2StartingArgs* self, BOOL* cancel);          /* 7 */
    /* Lets a handler ask that the navigation not go ahead. */
    HRESULT(WV2_CALL* put_Cancel)(Wv2StartingArgs* self, BOOL cancel);           /* 8 */
    HRESULT(WV2_CALL* get_NavigationId)(Wv2StartingArgs* self, UINT64* id);      /* 9 */
} Wv2StartingArgsTable;

/* ICoreWebView2NavigationCompletedEventArgs {30D68B7D-20D9-4752-A9CA-EC8448FBB5C1} and
 * its extension ICoreWebView2NavigationCompletedEventArgs2
 * {FDF8B738-EE1E-4DB2-A329-8D7D7B74D792}, which adds slot 6. */
typedef struct Wv2CompletedArgs Wv2CompletedArgs;
/* One table serves both the base interface and its extension. The extension only appends slot 6,
   so an object that answers either id can share this layout. */
typedef struct Wv2CompletedArgsTable {
    WV2_UNKNOWN_SLOTS(Wv2CompletedArgs);
    HRESULT(WV2_CALL* get_IsSuccess)(Wv2CompletedArgs* self, BOOL* success);     /* 3 */
    HRESULT(WV2_CALL* get_WebErrorStatus)(Wv2CompletedArgs* self, int* status);  /* 4 */
    HRESULT(WV2_CALL* get_NavigationId)(Wv2CompletedArgs* self, UINT64* id);     /* 5 */
    /* Reached through the extension id, because the base interface stops at slot 5. */
    HRESULT(WV2_CALL* get_HttpStatusCode)(Wv2CompletedArgs* self, int* status);  /* 6 */
} Wv2CompletedArgsTable;

/* ICoreWebView2WebMessageReceivedEventArgs {0F99A40C-E962-4207-9E92-E3D542EFF849} */
typedef struct Wv2MessageArgs Wv2MessageArgs;
/* Three accessors after IUnknown, each handing back a newly allocated string through its out
   pointer. */
typedef struct Wv2MessageArgsTable {
    WV2_UNKNOWN_SLOTS(Wv2MessageArgs);
    HRESULT(WV2_CALL* get_Source)(Wv2MessageArgs* self, LPWSTR* source);              /* 3 */
    HRESULT(WV2_CALL* get_WebMessageAsJson)(Wv2MessageArgs* self, LPWSTR* json);      /* 4 */
    HRESULT(WV2_CALL* TryGetWebMessageAsString)(Wv2MessageArgs* self, LPWSTR* text);  /* 5 */
} Wv2MessageArgsTable;

/* ICoreWebView2NewWindowRequestedEventArgs {34ACB11C-FC37-4418-9132-F9C21D1EAFB9} */
typedef struct Wv2NewWindowArgs Wv2NewWindowArgs;
/* Slots 9 and 10 are placeholders, so the table ends at index 10. */
typedef struct Wv2NewWindowArgsTable {
    WV2_UNKNOWN_SLOTS(Wv2NewWindowArgs);
    HRESULT(WV2_CALL* get_Uri)(Wv2NewWindowArgs* self, LPWSTR* uri);            /* 3 */
    /* The new window's web view is passed as an untyped pointer, in both directions. */
    HRESULT(WV2_CALL* put_NewWindow)(Wv2NewWindowArgs* self, void* webView);    /* 4 */
    HRESULT(WV2_CALL* get_NewWindow)(Wv2NewWindowArgs* self, void** webView);   /* 5 */
    HRESULT(WV2_CALL* put_Handled)(Wv2NewWindowArgs* self, BOOL handled);       /* 6 */
    HRESULT(WV2_CALL* get_Handled)(Wv2NewWindowArgs* self, BOOL* handled);      /* 7 */
    HRESULT(WV2_CALL* get_IsUserInitiated)(Wv2NewWindowArgs* self, BOOL* value); /* 8 */
    Wv2Unused GetDeferral;                                                      /* 9 */
    Wv2Unused get_WindowFeatures;                                               /* 10 */
} Wv2NewWindowArgsTable;

/* Interface ids. */
#define WV2_DEFINE_IID(name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8) \
    static const GUID name = {l, w1, w2, {b1, b2, b3, b4, b5, b6, b7, b8}}
/* Each id is defined static, so every file that includes this header gets a private copy and the
   linker sees no duplicate symbols. */
WV2_DEFINE_IID(kIidUnknown, 0x00000000, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);
WV2_DEFINE_IID(kIidEnvironment, 0xB96D755E, 0x0319, 0x4E92, 0xA2, 0x96, 0x23, 0x43, 0x6F, 0x46, 0xA1, 0xFC);
WV2_DEFINE_IID(kIidController, 0x4D00C0D1, 0x9434, 0x4EB6, 0x80, 0x78, 0x86, 0x97, 0xA5, 0x60, 0x33, 0x4F);
WV2_DEFINE_IID(kIidWebView, 0x76ECEACB, 0x0462, 0x4D94, 0xAC, 0x83, 0x42, 0x3A, 0x67, 0x93, 0x77, 0x5E);
/* Ids of the completion and event handler interfaces a host passes in; a runtime can query a
   handler for its own id to check it. */
WV2_DEFINE_IID(kIidEnvironmentCompletedHandler, 0x4E8A3389, 0xC9D8, 0x4BD2, 0xB6, 0xB5, 0x12, 0x4F, 0xEE, 0x6C, 0xC1, 0x4D);
WV2_DEFINE_IID(kIidControllerCompletedHandler, 0x6C4819F3, 0xC9B7, 0x4260, 0x81, 0x27, 0xC9, 0xF5, 0xBD, 0xE7, 0xF6, 0x8C);
WV2_DEFINE_IID(kIidWebMessageReceivedHandler, 0x57213F19, 0x00E6, 0x49FA, 0x8E, 0x07, 0x89, 0x8E, 0xA0, 0x1E, 0xCB, 0xD2);
WV2_DEFINE_IID(kIidNavigationCompletedHandler, 0xD33A35BF, 0x1C49, 0x4F98, 0x93, 0xAB, 0x00, 0x6E, 0x05, 0x33, 0xFE, 0x1C);
WV2_DEFINE_IID(kIidNavigationStartingHandler, 0x9ADBE429, 0xF36D, 0x432B, 0x9D, 0xDC, 0xF8, 0x88, 0x1F, 0xBD, 0x76, 0xE3);
WV2_DEFINE_IID(kIidNewWindowRequestedHandler, 0xD4C185FE, 0xC81C, 0x4989, 0x97, 0xAF, 0x2D, 0x3F, 0xA7, 0xAB, 0x56, 0x51);
/* Ids of the event-argument interfaces, including the completed-args extension that adds the HTTP
   status slot. */
WV2_DEFINE_IID(kIidMessageArgs, 0x0F99A40C, 0xE962, 0x4207, 0x9E, 0x92, 0xE3, 0xD5, 0x42, 0xEF, 0xF8, 0x49);
WV2_DEFINE_IID(kIidCompletedArgs, 0x30D68B7D, 0x20D9, 0x4752, 0xA9, 0xCA, 0xEC, 0x84, 0x48, 0xFB, 0xB5, 0xC1);
WV2_DEFINE_IID(kIidCompletedArgs2, 0xFDF8B738, 0xEE1E, 0x4DB2, 0xA3, 0x29, 0x8D, 0x7D, 0x7B, 0x74, 0xD7, 0x92);
WV2_DEFINE_IID(kIidStartingArgs, 0x5B495469, 0xE119, 0x438A, 0x9B, 0x18, 0x76, 0x04, 0xF2, 0x5F, 0x2E, 0x49);
WV2_DEFINE_IID(kIidNewWindowArgs, 0x34ACB11C, 0xFC37, 0x4418, 0x91, 0x32, 0xF9, 0xC2, 0x1D, 0x1E, 0xAF, 0xB9);

/* The environment-creation entry point of the runtime's client library
 * (EBWebView\x86\EmbeddedBrowserWebView.dll), exported undecorated:
 *   HRESULT __stdcall CreateWebViewEnvironmentWithOptionsInternal(
 *       bool checkRunningInstance, int runtimeType, PCWSTR userDataFolder,
 *       IUnknown* environmentOptions, handler);
 * runtimeType 0 is an installed runtime, 1 a runtime in a folder of the app's own. The
 * first argument is a C++ bool: one byte in a four-byte stack slot. */
typedef HRESULT(WV2_CALL* Wv2CreateInternal)(int checkRunningInstance, int runtimeType, LPCWSTR userDataFolder,
                                            Wv2Unknown* options, Wv2Handler* handler);

/* WEB_ERROR_STATUS values the stand-in reports. */
enum { kWv2WebErrorUnknown = 0, kWv2WebErrorCannotConnect = 12, kWv2WebErrorOperationCanceled = 14 };

#endif
