/* Drives the stand-in runtime the way a host does, in plain C, so that the stand-in is
 * checked on its own: load the client library (or the loader), create the environment,
 * the controller and the web view, register for messages and completed navigations,
 * navigate, answer the page's "ready", close, release. Exit code 0 when every step
 * happened in order on this thread and every handler's count came back to zero.
 *   StandInSmoke <library.dll> client|loader */
#include <stdio.h>
#include <string.h>
#include <wchar.h>
#include <windows.h>

#include "StandInLayout.h"

/* What a host sees of the runtime's objects: their method tables. */
struct Wv2Environment { const Wv2EnvironmentTable* table; };
struct Wv2Controller { const Wv2ControllerTable* table; };
struct Wv2WebView { const Wv2WebViewTable* table; };
struct Wv2MessageArgs { const Wv2MessageArgsTable* table; };
struct Wv2CompletedArgs { const Wv2CompletedArgsTable* table; };

/* A handler handed to the runtime in place of a Wv2Handler: the callbacks cast the pointer back to
   SmokeHandler, so table must stay the first field. iid is the only interface besides kIidUnknown
   that handlerQuery answers for. refs is the count that main expects to be back at zero at the
   end. */
typedef struct SmokeHandler {
    const void* table;
    LONG refs;
    const GUID* iid;
} SmokeHandler;

/* The window the controller is created in; it is also the window whose client rectangle becomes
   the web view's bounds. */
static HWND g_window;
static Wv2Controller* g_controller;
static Wv2WebView* g_webView;
/* Counts milestones: environment, controller, navigation completed and "ready". The end of main
   requires exactly 4. */
static int g_steps;
static int g_failures;
/* The id of main's thread; the creation callbacks compare the current thread against it. */
static DWORD g_thread;

/* A failed check is counted and printed, and the run goes on, so one run reports every failing
   step; the exit code comes from g_failures. */
#define CHECK(condition, what)                                        \
    do {                                                              \
        if (!(condition)) {                                           \
            fprintf(stderr, "smoke: %s failed\n", what);              \
            ++g_failures;                                             \
        }                                                             \
    } while (0)

/* A successful query stores self and adds a reference, as COM requires of a returned interface.
   Any other iid gives E_NOINTERFACE and a null *out. */
static HRESULT WV2_CALL handlerQuery(Wv2Handler* self, const GUID* iid, void** out) {
    SmokeHandler* h = (SmokeHandler*)self;
    if (!out) return E_POINTER;
    if (IsEqualGUID(iid, &kIidUnknown) || IsEqualGUID(iid, h->iid)) {
        *out = self;
        InterlockedIncrement(&h->refs);
        return S_OK;
    }
    *out = NULL;
    return E_NOINTERFACE;
}
/* The handlers are static, so reaching zero frees nothing; the counts exist only for the final
   check in main. */
static ULONG WV2_CALL handlerAddRef(Wv2Handler* self) { return (ULONG)InterlockedIncrement(&((SmokeHandler*)self)->refs); }
static ULONG WV2_CALL handlerRelease(Wv2Handler* self) { return (ULONG)InterlockedDecrement(&((SmokeHandler*)self)->refs); }

static HRESULT WV2_CALL onController(Wv2Handler* self, HRESULT result, void* object);
/* A tentative definition: onEnvironment needs this object's address before its initialized
   definition below, which in turn needs onController's table. */
static SmokeHandler g_controllerHandlerStorage;
/* Step 1. The callback chains straight into controller creation and returns that call's HRESULT as
   its own. */
static HRESULT WV2_CALL onEnvironment(Wv2Handler* self, HRESULT result, void* object) {
    Wv2Environment* env = (Wv2Environment*)object;
    (void)self;
    CHECK(GetCurrentThreadId() == g_thread, "environment on the window thread");
    CHECK(SUCCEEDED(result) && env, "environment created");
    /* A null environment stops the chain here; g_steps stays at 0 and only the 20-second timer
       ends the message loop. */
    if (!env) return result;
    ++g_steps;
    return env->table->CreateCoreWebView2Controller(env, g_window, (Wv2Handler*)&g_controllerHandlerStorage);
}

static const Wv2HandlerTable kEnvironmentTable = {handlerQuery, handlerAddRef, handlerRelease, onEnvironment};
static const Wv2HandlerTable kControllerTable = {handlerQuery, handlerAddRef, handlerRelease, onController};
/* Each handler starts with a count of 1, which is the smoke's own reference; main drops it after
   the create call. */
static SmokeHandler g_environmentHandler = {&kEnvironmentTable, 1, &kIidEnvironmentCompletedHandler};
static SmokeHandler g_controllerHandlerStorage = {&kControllerTable, 1, &kIidControllerCompletedHandler};

static HRESULT WV2_CALL onMessage(Wv2Handler* self, void* sender, void* args) {
    Wv2MessageArgs* a = (Wv2MessageArgs*)args;
    LPWSTR text = NULL;
    (void)self;
    (void)sender;
    /* If the args yield no string, the message is ignored and there is nothing to free. */
    if (FAILED(a->table->TryGetWebMessageAsString(a, &text)) || !text) return S_OK;
    /* Only "ready" counts as step 4. Any other text is freed and ignored. */
    if (!wcscmp(text, L"ready")) {
        ++g_steps;
        /* The reply is a tab-separated string sent back to the page. */
        CHECK(SUCCEEDED(g_webView->table->PostWebMessageAsString(g_webView, L"boot\ten\tv1.0.1")), "post");
        /* Ends the message loop after this dispatch returns, which leads to teardown in main. */
        PostQuitMessage(0);
    }
    CoTaskMemFree(text);
    return S_OK;
}
static HRESULT WV2_CALL onCompleted(Wv2Handler* self, void* sender, void* args) {
    Wv2CompletedArgs* a = (Wv2CompletedArgs*)args;
    BOOL success = FALSE;
    (void)self;
    (void)sender;
    /* If get_IsSuccess fails, success stays FALSE and the check records a failure. */
    a->table->get_IsSuccess(a, &success);
    CHECK(success, "navigation succeeded");
    /* Counted whether or not navigation succeeded, so a failed navigation still reaches step 3 but
       leaves g_failures above zero. */
    ++g_steps;
    return S_OK;
}
static const Wv2EventHandlerTable kMessageTable = {handlerQuery, handlerAddRef, handlerRelease, onMessage};
static const Wv2EventHandlerTable kCompletedTable = {handlerQuery, handlerAddRef, handlerRelease, onCompleted};
static SmokeHandler g_messageHandler = {&kMessageTable, 1, &kIidWebMessageReceivedHandler};
static SmokeHandler g_completedHandler = {&kCompletedTable, 1, &kIidNavigationCompletedHandler};

static HRESULT WV2_CALL onController(Wv2Handler* self, HRESULT result, void* object) {
    Wv2Controller* controller = (Wv2Controller*)object;
    RECT client;
    /* One token variable takes both registrations; the handlers are never removed by token. */
    __int64 token = 0;
    (void)self;
    CHECK(GetCurrentThreadId() == g_thread, "controller on the window thread");
    CHECK(SUCCEEDED(result) && controller, "controller created");
    /* Returns S_OK even when creation failed, so the failure shows only through CHECK and the
       missing steps. */
    if (!controller) return S_OK;
    ++g_steps;
    /* Keeps the controller beyond this callback; main closes it and releases this reference. */
    controller->table->AddRef(controller);
    g_controller = controller;
    /* The web view reference obtained here is the one main releases at the end. */
    CHECK(SUCCEEDED(controller->table->get_CoreWebView2(controller, (void**)&g_webView)) && g_webView, "web view");
    GetClientRect(g_window, &client);
    controller->table->put_Bounds(controller, client);
    controller->table->put_IsVisible(controller, TRUE);
    g_webView->table->add_WebMessageReceived(g_webView, (Wv2Handler*)&g_messageHandler, &token);
    g_webView->table->add_NavigationCompleted(g_webView, (Wv2Handler*)&g_completedHandler, &token);
    /* Navigation starts only after both handlers are registered, so no completion or message can
       arrive before its handler. */
    CHECK(SUCCEEDED(g_webView->table->Navigate(g_webView, L"https://example.test/launcher/index.html")), "navigate");
    return S_OK;
}

static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    /* Closing the window also ends the loop, and the step check then reports how far the run got. */
    if (message == WM_DESTROY) {
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

int main(int argc, char** argv) {
    WNDCLASSW cls;
    HMODULE library;
    HRESULT hr;
    MSG msg;
    UINT_PTR timer;
    /* Both the library path and the mode ("client" or "loader") are required. */
    if (argc < 3) return 2;
    g_thread = GetCurrentThreadId();
    /* Single-threaded apartment on this thread, which is the thread every callback is expected to
       run on. */
    CoInitializeEx(NULL, COINIT_APARTMENTTHREADED);
    memset(&cls, 0, sizeof cls);
    cls.lpfnWndProc = windowProc;
    cls.hInstance = GetModuleHandleW(NULL);
    cls.lpszClassName = L"StandInSmoke";
    RegisterClassW(&cls);
    g_window = CreateWindowExW(0, cls.lpszClassName, L"smoke", WS_OVERLAPPEDWINDOW, 0, 0, 640, 480, NULL, NULL,
                               cls.hInstance, NULL);
    library = LoadLibraryA(argv[1]);
    if (!library) {
        fprintf(stderr, "smoke: cannot load %s\n", argv[1]);
        return 3;
    }
    /* "loader" goes through the public loader exports and first checks that the version string is
       non-empty; any other mode calls the client library's internal entry point directly. */
    if (!strcmp(argv[2], "loader")) {
        typedef HRESULT(WV2_CALL * Version)(LPCWSTR, LPWSTR*);
        typedef HRESULT(WV2_CALL * Create)(LPCWSTR, LPCWSTR, void*, Wv2Handler*);
        Version version = (Version)GetProcAddress(library, "GetAvailableCoreWebView2BrowserVersionString");
        Create create = (Create)GetProcAddress(library, "CreateCoreWebView2EnvironmentWithOptions");
        LPWSTR text = NULL;
        if (!version || !create) return 4;
        CHECK(SUCCEEDED(version(NULL, &text)) && text && text[0], "version");
        CoTaskMemFree(text);
        hr = create(NULL, L"C:\\smoke data", NULL, (Wv2Handler*)&g_environmentHandler);
    } else {
        Wv2CreateInternal create = (Wv2CreateInternal)GetProcAddress(library, "CreateWebViewEnvironmentWithOptionsInternal");
        if (!create) return 4;
        hr = create(1, 0, L"C:\\smoke data", NULL, (Wv2Handler*)&g_environmentHandler);
    }
    CHECK(SUCCEEDED(hr), "create call");
    /* Ours, handed over: the runtime keeps its own references. */
    g_environmentHandler.refs--;
    g_controllerHandlerStorage.refs--;
    g_messageHandler.refs--;
    g_completedHandler.refs--;
    /* A thread timer with no window: the loop recognizes it by a null hwnd and this id. It bounds
       a stalled run to 20 seconds and reports the last step reached. */
    timer = SetTimer(NULL, 0, 20000, NULL);
    while (GetMessageW(&msg, NULL, 0, 0) > 0) {
        if (msg.message == WM_TIMER && msg.hwnd == NULL && msg.wParam == timer) {
            fprintf(stderr, "smoke: timed out after step %d\n", g_steps);
            ++g_failures;
            /* The loop still dispatches this message, then GetMessageW returns 0 on the next turn. */
            PostQuitMessage(1);
        }
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    /* Close comes before Release, and both happen only if the controller callback stored a
       controller. */
    if (g_controller) {
        g_controller->table->Close(g_controller);
        g_controller->table->Release(g_controller);
    }
    if (g_webView) g_webView->table->Release(g_webView);
    CHECK(g_steps == 4, "environment, controller, completion and ready in turn");
    /* This holds only if the runtime released every reference it took on each handler, since main
       already dropped the smoke's own reference. */
    CHECK(g_environmentHandler.refs == 0 && g_controllerHandlerStorage.refs == 0 && g_messageHandler.refs == 0 &&
              g_completedHandler.refs == 0,
          "every handler released");
    /* The summary is always printed, pass or fail, with the final reference count of each handler. */
    fprintf(stderr, "smoke: steps=%d counts=%ld %ld %ld %ld failures=%d\n", g_steps, g_environmentHandler.refs,
            g_controllerHandlerStorage.refs, g_messageHandler.refs, g_completedHandler.refs, g_failures);
    return g_failures ? 1 : 0;
}
