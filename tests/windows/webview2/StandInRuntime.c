/* A stand-in WebView2 runtime for the Windows suites under Wine, where no real runtime
 * can run. Built twice from this file:
 *  - EmbeddedBrowserWebView.dll, the client library of an installed runtime, with its
 *    environment-creation entry point CreateWebViewEnvironmentWithOptionsInternal;
 *  - WebView2Loader.dll (KELMARN_STANDIN_LOADER), the redistributable loader an
 *    operator may put beside the launcher, with GetAvailableCoreWebView2BrowserVersionString
 *    and CreateCoreWebView2EnvironmentWithOptions.
 *
 * It makes environment, controller and web view objects with the method tables of
 * StandInLayout.h, answers every call on the window thread through the message loop
 * (a message-only window of its own), and writes what happens, one line per event, to
 * the file named by KELMARN_STANDIN_LOG. The "page" it shows posts "ready" after every
 * successful load. What the test wants is chosen through the environment:
 *   KELMARN_STANDIN_CREATE_FAIL=0x...      the entry point returns this failure
 *   KELMARN_STANDIN_ENV_FAIL=0x...         the environment completes with this failure
 *   KELMARN_STANDIN_CONTROLLER_REFUSE=0x... CreateCoreWebView2Controller returns this failure
 *   KELMARN_STANDIN_CONTROLLER_FAIL=0x...  the controller completes with this failure
 *   KELMARN_STANDIN_CONTROLLER_DELAY_MS=n  the controller completes n ms after it was asked for
 *   KELMARN_STANDIN_PAGES=part=outcome;... for addresses that contain part (the embedded
 *       copy is "about:blank"): navigate:0x... (Navigate returns it), error:N (completes
 *       unsuccessfully with web error status N), http:N (completes with HTTP status N,
 *       unsuccessful from 400), http-page:N (the server's error page with status N loads
 *       successfully and says nothing), silent (loads, but never says "ready")
 *   KELMARN_STANDIN_COMMANDS=file          lines the test appends, read every 50 ms:
 *       string<TAB>text, json<TAB>json, from<TAB>source<TAB>text (web messages from the
 *       page), click<TAB>address (the player follows a link), popup<TAB>address
 *       (the page opens a window)
 *   KELMARN_STANDIN_LOADER_VERSION=v       (loader build) the version it reports; "none"
 *       means no runtime
 */
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>
#include <windows.h>

#include "StandInLayout.h"

/* Implements a WebView2 runtime as a DLL that only simulates. The exported entry point records the
   calling thread and creates a hidden message-only window on it, then posts jobs to that window,
   so completions and events reach the host's handlers later from that thread's message loop rather
   than inside the call that asked for them. Environment, controller and web view are heap structs
   whose first field is a const method table from StandInLayout.h; the controller holds the one
   reference that keeps its web view alive, and closing the controller marks the view closed and
   drops every registered handler. Navigations run as jobs that raise NavigationStarting, then
   NavigationCompleted, then post a "ready" web message, with outcomes chosen per address from
   environment variables. A 50 ms timer on the same window replays lines from a command file as
   page actions. */
#define EXPORT __declspec(dllexport)

/* ------------------------------------------------------------------------------------
 * Log and settings */

static wchar_t g_logPath[1024];
/* Path of the command file the test appends to; when empty, readCommands returns without looking. */
static wchar_t g_commandPath[1024];
/* Raw KELMARN_STANDIN_PAGES rules, parsed again on every call to outcomeFor. */
static char g_pages[4096];
/* The thread that called the entry point. It stays zero until then, and while it is zero
   checkThread logs nothing. */
static DWORD g_windowThread;
/* Created once by makeMessageWindow; both post and the delayed-controller timer target it. */
static HWND g_messageWindow;
/* Bytes of the command file already consumed. Only complete lines advance it, so a half-written
   line is read again on the next tick. */
static LONGLONG g_commandOffset;
/* Incremented as each object is made and decremented when its last reference goes; DllMain logs
   the counts at unload. */
static int g_liveObjects[3]; /* environment, controller, web view */

/* Reads the log, command and page variables once per process, so later changes to them go unseen;
   the failure and delay settings are instead read at each use. */
static void readSettings(void) {
    static int done = 0;
    if (done) return;
    done = 1;
    if (!GetEnvironmentVariableW(L"KELMARN_STANDIN_LOG", g_logPath, 1024)) g_logPath[0] = 0;
    if (!GetEnvironmentVariableW(L"KELMARN_STANDIN_COMMANDS", g_commandPath, 1024)) g_commandPath[0] = 0;
    if (!GetEnvironmentVariableA("KELMARN_STANDIN_PAGES", g_pages, sizeof g_pages)) g_pages[0] = 0;
}

/* Parses with base 0, so "0x..." is read as hex and plain digits as decimal. An unset or empty
   variable gives S_OK. Callers test FAILED, so only a value with the top bit set, such as
   0x80000000, has any effect; "1" becomes a success code and is ignored. */
static HRESULT settingCode(const char* name) {
    char text[64];
    if (!GetEnvironmentVariableA(name, text, sizeof text) || !text[0]) return S_OK;
    return (HRESULT)strtoul(text, NULL, 0);
}

/* Opens, appends and closes the log for every line, so a test can read the file while the DLL
   runs, and FILE_APPEND_DATA puts each write at the end. vsnprintf returns the untruncated length,
   which is why n is clamped before the newline is stored, so the newline always fits inside line. */
static void logLine(const char* format, ...) {
    char line[8192];
    va_list args;
    int n;
    HANDLE file;
    DWORD written;
    readSettings();
    if (!g_logPath[0]) return;
    va_start(args, format);
    n = vsnprintf(line, sizeof line - 2, format, args);
    va_end(args);
    if (n < 0) return;
    if (n > (int)sizeof line - 2) n = (int)sizeof line - 2;
    line[n++] = '\n';
    file = CreateFileW(g_logPath, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                       OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE) return;
    WriteFile(file, line, (DWORD)n, &written, NULL);
    CloseHandle(file);
}

/* UTF-16 to UTF-8 with tabs and line breaks written as \t and \n, so that one event
 * stays one line. Returns a static buffer (one at a time). */
static const char* escaped(const wchar_t* text) {
    /* Two buffers alternate so that two escaped() results can appear in one logLine call, as in
       deliverMessage; a third call overwrites the first. */
    static char buffers[2][6000];
    static int turn;
    char* out = buffers[turn ^= 1];
    char utf8[3000];
    int i, j = 0, n;
    if (!text) return "(null)";
    n = WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8, sizeof utf8, NULL, NULL);
    if (n <= 0) utf8[0] = 0;
    /* Output stops three bytes short of the buffer's end, so a two-byte escape plus the terminator
       always fits. */
    for (i = 0; utf8[i] && j < (int)sizeof buffers[0] - 3; ++i) {
        if (utf8[i] == '\t') { out[j++] = '\\'; out[j++] = 't'; }
        else if (utf8[i] == '\n') { out[j++] = '\\'; out[j++] = 'n'; }
        else if (utf8[i] == '\r') { out[j++] = '\\'; out[j++] = 'r'; }
        else out[j++] = utf8[i];
    }
    out[j] = 0;
    return out;
}

static void checkThread(const char* method) {
    if (g_windowThread && GetCurrentThreadId() != g_windowThread) logLine("wrong-thread %s", method);
}

/* Strings handed back to the host come from CoTaskMemAlloc, for the caller to free with
   CoTaskMemFree by COM convention; if allocation fails, NULL is returned. */
static wchar_t* coCopy(const wchar_t* text) {
    size_t bytes = (wcslen(text) + 1) * sizeof(wchar_t);
    wchar_t* copy = (wchar_t*)CoTaskMemAlloc(bytes);
    if (copy) memcpy(copy, text, bytes);
    return copy;
}

/* Makes copies the DLL keeps for itself, freed with heapFree; text must not be NULL, because
   wcslen runs first. */
static wchar_t* heapCopy(const wchar_t* text) {
    size_t bytes = (wcslen(text) + 1) * sizeof(wchar_t);
    wchar_t* copy = (wchar_t*)HeapAlloc(GetProcessHeap(), 0, bytes);
    memcpy(copy, text, bytes);
    return copy;
}

/* Uses a sizing call first. If conversion fails and n is 0, the result is an empty string rather
   than NULL, so callers can always free it. */
static wchar_t* heapCopyUtf8(const char* text) {
    int n = MultiByteToWideChar(CP_UTF8, 0, text, -1, NULL, 0);
    wchar_t* copy = (wchar_t*)HeapAlloc(GetProcessHeap(), 0, (size_t)(n > 0 ? n : 1) * sizeof(wchar_t));
    copy[0] = 0;
    if (n > 0) MultiByteToWideChar(CP_UTF8, 0, text, -1, copy, n);
    return copy;
}

/* Accepts NULL, so optional fields such as Job.startUri can be freed without a check. */
static void heapFree(void* p) {
    if (p) HeapFree(GetProcessHeap(), 0, p);
}

/* ------------------------------------------------------------------------------------
 * The host's handlers: checked when handed over, counted when released */

enum HandlerKind {
    /* Each value indexes kKindName and kKindIid, so both arrays must list their entries in this
       order. */
    kEnvironmentCompleted,
    kControllerCompleted,
    kWebMessageReceived,
    kNavigationCompleted,
    kNavigationStarting,
    kNewWindowRequested,
    kKindCount
};
/* Names used in the log for each kind, as in "release web-message#2 -> 0". */
static const char* const kKindName[kKindCount] = {"environment-completed", "controller-completed", "web-message",
                                                  "navigation-completed", "navigation-starting", "new-window"};
/* The id each kind of handler must answer to in checkHandler. */
static const GUID* const kKindIid[kKindCount] = {&kIidEnvironmentCompletedHandler, &kIidControllerCompletedHandler,
                                                 &kIidWebMessageReceivedHandler,   &kIidNavigationCompletedHandler,
                                                 &kIidNavigationStartingHandler,   &kIidNewWindowRequestedHandler};

/* Handler addresses seen so far; a handler's log number is its index plus one, so one object keeps
   the same number across log lines. */
static Wv2Handler* g_seen[256];
static int g_seenCount;

/* Example: a first handler A gets 1, B gets 2, and A asked about again gets 1. dropHandler clears
   a slot when its handler is destroyed, so a new handler at that address is appended with a fresh
   number. */
static int handlerNumber(Wv2Handler* handler) {
    int i;
    for (i = 0; i < g_seenCount; ++i)
        if (g_seen[i] == handler) return i + 1;
    if (g_seenCount < 256) g_seen[g_seenCount++] = handler;
    return g_seenCount;
}

/* What a runtime may do with a handler it is given: ask for its own interface, for
 * IUnknown and for something it does not implement. Each answer is checked. */
static void checkHandler(Wv2Handler* handler, int kind) {
    /* An id made up for this test that no handler implements; the third query must refuse it. */
    static const GUID other = {0x12345678, 0x1234, 0x1234, {1, 2, 3, 4, 5, 6, 7, 8}};
    void* out = NULL;
    HRESULT hr;
    int number = handlerNumber(handler);
    /* The handler must return itself for its own interface id; only failures are logged. */
    hr = handler->table->QueryInterface(handler, kKindIid[kind], &out);
    if (FAILED(hr) || out != handler)
        logLine("handler-check %s#%d FAILED own interface hr=0x%08lx", kKindName[kind], number, (unsigned long)hr);
    /* QueryInterface adds a reference on success, so each successful probe is matched by one
       Release, leaving the count as the host set it. */
    if (SUCCEEDED(hr) && out) handler->table->Release(handler);
    out = NULL;
    hr = handler->table->QueryInterface(handler, &kIidUnknown, &out);
    if (FAILED(hr) || out != handler)
        logLine("handler-check %s#%d FAILED IUnknown hr=0x%08lx", kKindName[kind], number, (unsigned long)hr);
    if (SUCCEEDED(hr) && out) handler->table->Release(handler);
    /* Preset to non-NULL to catch a handler that refuses the id but leaves *object untouched,
       since COM requires it to be cleared. */
    out = handler;
    hr = handler->table->QueryInterface(handler, &other, &out);
    if (hr != E_NOINTERFACE || out != NULL)
        logLine("handler-check %s#%d FAILED other interface hr=0x%08lx", kKindName[kind], number, (unsigned long)hr);
    if (SUCCEEDED(hr) && out) handler->table->Release(handler);
    /* With a NULL out pointer, the handler must return E_POINTER. */
    if (handler->table->QueryInterface(handler, kKindIid[kind], NULL) != E_POINTER)
        logLine("handler-check %s#%d FAILED no out pointer", kKindName[kind], number);
}

/* Takes the runtime's own reference, held until the matching dropHandler. The probes run first, so
   they see the count exactly as the host handed it over. */
static void keepHandler(Wv2Handler* handler, int kind) {
    checkHandler(handler, kind);
    handler->table->AddRef(handler);
}

/* Logs the count Release returns, so a test can see whether the host still holds the handler
   (non-zero) or it was destroyed (zero). */
static void dropHandler(Wv2Handler* handler, int kind) {
    int number = handlerNumber(handler);
    ULONG left = handler->table->Release(handler);
    logLine("release %s#%d -> %lu", kKindName[kind], number, (unsigned long)left);
    /* Gone: a later handler at the same address is another one. */
    if (left == 0) g_seen[number - 1] = NULL;
}

/* ------------------------------------------------------------------------------------
 * Objects */

struct Wv2Environment {
    /* The table comes first so that objectQuery can reach AddRef through a Wv2Unknown cast. */
    const Wv2EnvironmentTable* table;
    LONG refs;
};

/* One add_ call: the handler, the event it serves, and the token returned to the host. */
typedef struct Registration {
    Wv2Handler* handler;
    int kind;
    __int64 token;
} Registration;

struct Wv2WebView {
    const Wv2WebViewTable* table;
    LONG refs;
    Wv2Controller* controller; /* not counted: the controller owns the web view */
    /* At most 32 live registrations; addHandler refuses any more. */
    Registration registrations[32];
    int registrationCount;
    /* The next token to hand out. runController starts it at 101, so no token is ever 0. */
    __int64 nextToken;
    /* Address of the last navigation that was not cancelled. It is NULL before the first one,
       which runCommand treats as no page loaded. */
    wchar_t* source;
    /* Counter behind navigation ids, so the first navigation gets 1. */
    UINT64 nextNavigation;
    /* Set by closeController; every method that goes through viewUsable refuses calls from then
       on. */
    BOOL closed;
};

struct Wv2Controller {
    const Wv2ControllerTable* table;
    LONG refs;
    /* The controller's one reference to its web view, released in controllerRelease. */
    Wv2WebView* webView;
    HWND parent;
    /* The last value put_Bounds stored, returned by get_Bounds; it starts zeroed. */
    RECT bounds;
    BOOL visible;
    BOOL closed;
};

/* Shared QueryInterface. IUnknown and the object's own id both return the same pointer plus one
   reference, taken through the object's own AddRef; any other id gives E_NOINTERFACE with *out
   cleared. This works for every object here because each begins with a table whose first three
   slots are the IUnknown ones. */
static HRESULT WV2_CALL objectQuery(Wv2Unknown* self, const GUID* iid, void** out, const GUID* own) {
    if (!out) return E_POINTER;
    if (IsEqualGUID(iid, &kIidUnknown) || IsEqualGUID(iid, own)) {
        *out = self;
        self->table->AddRef(self);
        return S_OK;
    }
    *out = NULL;
    return E_NOINTERFACE;
}

/* Environment. */
static HRESULT WV2_CALL envQuery(Wv2Environment* self, const GUID* iid, void** out) {
    return objectQuery((Wv2Unknown*)self, iid, out, &kIidEnvironment);
}
static ULONG WV2_CALL envAddRef(Wv2Environment* self) { return (ULONG)InterlockedIncrement(&self->refs); }
/* On the last release the environment logs its destruction, lowers the live count and frees
   itself; it holds no other resources. */
static ULONG WV2_CALL envRelease(Wv2Environment* self) {
    LONG left = InterlockedDecrement(&self->refs);
    if (left == 0) {
        logLine("destroyed environment");
        --g_liveObjects[0];
        heapFree(self);
    }
    return (ULONG)left;
}
/* The version is fixed, and the string is CoTaskMem-allocated for the caller to free. */
static HRESULT WV2_CALL envVersion(Wv2Environment* self, LPWSTR* version) {
    (void)self;
    if (!version) return E_POINTER;
    *version = coCopy(L"120.0.2210.91");
    return S_OK;
}

/* One unit of work, carried in a posted message's lParam. messageWindowProc runs it on the window
   thread, then frees it with its strings and drops the web view reference it holds. */
typedef struct Job {
    /* One of the kJob* values below; it selects the branch in messageWindowProc. */
    int what;
    /* The host's completion handler for environment and controller jobs, already kept with
       keepHandler. */
    Wv2Handler* handler;
    /* A counted reference, released when the job ends. */
    Wv2WebView* webView;
    HWND parent;
    wchar_t* uri;
    wchar_t* startUri; /* what NavigationStarting reports, when it differs from uri */
    wchar_t* text;
    BOOL json;
    BOOL userInitiated;
    BOOL ready;
} Job;
enum { kJobEnvironment = 1, kJobController, kJobNavigate, kJobMessage, kJobReady, kJobPopup };

/* WM_APP + 7 is the one private message the window procedure treats as a job, with the pointer in
   lParam. If posting fails, the failure is only logged. */
static void post(Job* job) {
    if (!PostMessageW(g_messageWindow, WM_APP + 7, 0, (LPARAM)job)) logLine("post-failed %d", job->what);
}

/* The allocation is zeroed, so every pointer field starts NULL and the frees at the end of a job
   do nothing for fields that job never set. */
static Job* newJob(int what) {
    Job* job = (Job*)HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(Job));
    job->what = what;
    return job;
}

/* Validates, logs and then defers: runController builds the controller later from the message
   loop, so the host's handler is never called inside this call. A refusal returns before
   keepHandler, so a refused request holds no reference to the handler. */
static HRESULT WV2_CALL envCreateController(Wv2Environment* self, HWND parent, Wv2Handler* handler) {
    Job* job;
    char text[32];
    int delay;
    (void)self;
    HRESULT refuse = settingCode("KELMARN_STANDIN_CONTROLLER_REFUSE");
    checkThread("CreateCoreWebView2Controller");
    logLine("CreateCoreWebView2Controller parent-is-window=%d", IsWindow(parent) ? 1 : 0);
    if (!handler) return E_POINTER;
    if (FAILED(refuse)) {
        logLine("create-controller-refused 0x%08lx", (unsigned long)refuse);
        return refuse;
    }
    keepHandler(handler, kControllerCompleted);
    job = newJob(kJobController);
    job->handler = handler;
    job->parent = parent;
    /* With a delay, the job travels by timer instead of a posted message. A heap address is never
       1, so this id cannot collide with the command-poll timer. */
    delay = GetEnvironmentVariableA("KELMARN_STANDIN_CONTROLLER_DELAY_MS", text, sizeof text) ? atoi(text) : 0;
    if (delay > 0) {
        /* Completed later from the message loop: the timer's id is the job. */
        SetTimer(g_messageWindow, (UINT_PTR)job, (UINT)delay, NULL);
        return S_OK;
    }
    post(job);
    return S_OK;
}

/* Filled in slot order: NULL takes slot 4 and slots 6 and 7, the Wv2Unused placeholders. */
static const Wv2EnvironmentTable kEnvironmentTable = {
    envQuery, envAddRef, envRelease, envCreateController, NULL, envVersion, NULL, NULL};

/* Web view. */
static const Wv2WebViewTable kWebViewTable;

static HRESULT WV2_CALL viewQuery(Wv2WebView* self, const GUID* iid, void** out) {
    return objectQuery((Wv2Unknown*)self, iid, out, &kIidWebView);
}
static ULONG WV2_CALL viewAddRef(Wv2WebView* self) { return (ULONG)InterlockedIncrement(&self->refs); }

/* Releases the runtime's reference to every registered handler and forgets them all. It runs at
   close and again at destruction; the second time the count is already 0 and nothing is left to
   do. */
static void releaseRegistrations(Wv2WebView* self) {
    int i;
    for (i = 0; i < self->registrationCount; ++i) dropHandler(self->registrations[i].handler, self->registrations[i].kind);
    self->registrationCount = 0;
}

/* On the last reference, handlers still registered are released before the view's memory goes, so
   each one receives its final Release. */
static ULONG WV2_CALL viewRelease(Wv2WebView* self) {
    LONG left = InterlockedDecrement(&self->refs);
    if (left == 0) {
        releaseRegistrations(self);
        logLine("destroyed webview");
        --g_liveObjects[2];
        heapFree(self->source);
        heapFree(self);
    }
    return (ULONG)left;
}

/* Logs a thread mismatch, then refuses any call after close with the call-after-close line the
   tests look for. */
static BOOL viewUsable(Wv2WebView* self, const char* method) {
    checkThread(method);
    if (self->closed) {
        logLine("call-after-close %s", method);
        return FALSE;
    }
    return TRUE;
}

/* Logged so a test can see the request; it always answers E_NOTIMPL with a NULL out value. */
static HRESULT WV2_CALL viewSettings(Wv2WebView* self, void** settings) {
    (void)self;
    logLine("get_Settings");
    if (settings) *settings = NULL;
    return E_NOTIMPL;
}

/* Reports about:blank until a navigation commits. */
static HRESULT WV2_CALL viewSource(Wv2WebView* self, LPWSTR* uri) {
    if (!uri) return E_POINTER;
    *uri = coCopy(self->source ? self->source : L"about:blank");
    return S_OK;
}

/* The outcome the test chose for an address: the first rule whose part it contains. */
typedef struct Outcome {
    /* Returned by Navigate itself; a failure here means no navigation job is posted. */
    HRESULT navigateResult;
    BOOL success;
    /* Reported by get_WebErrorStatus; it stays kWv2WebErrorUnknown unless an error: rule or a
       cancel sets it. */
    int webError;
    int httpStatus;
    /* The load completes, but no "ready" message follows. */
    BOOL silent;
} Outcome;

/* Splits a copy of the rules at ';', then each rule at its first '='. A rule with no '=' or with
   an empty part is skipped. The first part found inside the UTF-8 address decides and stops the
   scan, even if its outcome word is unknown, in which case the defaults stand. Example: with
   "blank=silent;blank=error:12", about:blank gets only silent, with success TRUE and http 200. */
static Outcome outcomeFor(const wchar_t* uri) {
    Outcome o = {S_OK, TRUE, kWv2WebErrorUnknown, 200, FALSE};
    char address[4096], rules[4096];
    char* rule;
    char* next;
    readSettings();
    WideCharToMultiByte(CP_UTF8, 0, uri, -1, address, sizeof address, NULL, NULL);
    strcpy(rules, g_pages);
    for (rule = rules; rule && *rule; rule = next) {
        char* equals;
        next = strchr(rule, ';');
        if (next) *next++ = 0;
        equals = strchr(rule, '=');
        if (!equals) continue;
        *equals++ = 0;
        if (!*rule || !strstr(address, rule)) continue;
        /* Each outcome word sets only its own fields. error:N gives success FALSE, web error N and
           http 0; http:404 gives success FALSE with web error 0; http:302 stays successful;
           http-page:N stays successful but silent. */
        if (!strncmp(equals, "navigate:", 9)) o.navigateResult = (HRESULT)strtoul(equals + 9, NULL, 0);
        else if (!strncmp(equals, "error:", 6)) { o.success = FALSE; o.webError = atoi(equals + 6); o.httpStatus = 0; }
        else if (!strncmp(equals, "http:", 5)) { o.httpStatus = atoi(equals + 5); o.success = o.httpStatus < 400; }
        else if (!strncmp(equals, "http-page:", 10)) { o.httpStatus = atoi(equals + 10); o.silent = TRUE; }
        else if (!strcmp(equals, "silent")) o.silent = TRUE;
        break;
    }
    return o;
}

/* Always returns S_OK, because runNavigation applies the outcome later, so NavigationStarting and
   NavigationCompleted reach handlers only after the caller has returned. The job gets its own copy
   of uri, takes over startUri, which is freed with the job, and holds a view reference so the view
   outlives the queued job. */
static HRESULT startNavigation(Wv2WebView* self, const wchar_t* uri, BOOL userInitiated, wchar_t* startUri) {
    Job* job = newJob(kJobNavigate);
    job->webView = self;
    viewAddRef(self);
    job->uri = heapCopy(uri);
    job->startUri = startUri;
    job->userInitiated = userInitiated;
    post(job);
    return S_OK;
}

/* NavigateToString shows its text at about:blank; its NavigationStarting reports a data
 * address with the text in base64. */
static wchar_t* dataAddress(const char* bytes, int n) {
    static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    static const wchar_t prefix[] = L"data:text/html;charset=utf-8;base64,";
    /* Standard base64 with '=' padding: n bytes give (n + 2) / 3 * 4 digits, plus one for the
       terminator. Example: n = 5 gives 8 digits; the group at i = 3 has only two bytes, so its
       last digit becomes '='. */
    size_t length = wcslen(prefix) + (size_t)(n + 2) / 3 * 4 + 1, j;
    wchar_t* out = (wchar_t*)HeapAlloc(GetProcessHeap(), 0, length * sizeof(wchar_t));
    int i;
    wcscpy(out, prefix);
    j = wcslen(prefix);
    for (i = 0; i < n; i += 3) {
        unsigned long v = (unsigned long)(unsigned char)bytes[i] << 16;
        if (i + 1 < n) v |= (unsigned long)(unsigned char)bytes[i + 1] << 8;
        if (i + 2 < n) v |= (unsigned char)bytes[i + 2];
        out[j++] = (wchar_t)digits[(v >> 18) & 63];
        out[j++] = (wchar_t)digits[(v >> 12) & 63];
        out[j++] = i + 1 < n ? (wchar_t)digits[(v >> 6) & 63] : L'=';
        out[j++] = i + 2 < n ? (wchar_t)digits[v & 63] : L'=';
    }
    out[j] = 0;
    return out;
}

/* Only navigateResult matters here; outcomeFor runs again in runNavigation to decide how the load
   completes. */
static HRESULT WV2_CALL viewNavigate(Wv2WebView* self, LPCWSTR uri) {
    Outcome outcome;
    if (!viewUsable(self, "Navigate")) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    if (!uri) return E_INVALIDARG;
    logLine("Navigate %s", escaped(uri));
    outcome = outcomeFor(uri);
    if (FAILED(outcome.navigateResult)) {
        logLine("navigate-refused 0x%08lx", (unsigned long)outcome.navigateResult);
        return outcome.navigateResult;
    }
    return startNavigation(self, uri, FALSE, NULL);
}

/* 32-bit FNV-1a over the bytes; the mask keeps each product within 32 bits even where unsigned
   long is wider, so logged hashes agree across builds. */
static unsigned long fnv1a(const char* bytes, int n) {
    unsigned long h = 2166136261UL;
    int i;
    for (i = 0; i < n; ++i) {
        h ^= (unsigned char)bytes[i];
        h = (h * 16777619UL) & 0xffffffffUL;
    }
    return h;
}

/* Logs the HTML's byte count, hash and title, so a test can tell which page was shown without the
   whole page in the log. It commits about:blank, and the data address is only what
   NavigationStarting reports. */
static HRESULT WV2_CALL viewNavigateToString(Wv2WebView* self, LPCWSTR html) {
    int bytes;
    char* utf8;
    char title[256] = "";
    const char* at;
    wchar_t* data;
    if (!viewUsable(self, "NavigateToString")) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    if (!html) return E_INVALIDARG;
    bytes = WideCharToMultiByte(CP_UTF8, 0, html, (int)wcslen(html), NULL, 0, NULL, NULL);
    utf8 = (char*)HeapAlloc(GetProcessHeap(), 0, (size_t)bytes + 1);
    WideCharToMultiByte(CP_UTF8, 0, html, (int)wcslen(html), utf8, bytes, NULL, NULL);
    utf8[bytes] = 0;
    at = strstr(utf8, "<title>");
    if (at) {
        const char* end = strstr(at, "</title>");
        /* 7 is the length of "<title>". Example: "<title>Hi</title>" gives end - at = 9, so n = 2.
           Without a closing tag the title stays empty, and a longer title is cut to 255 bytes. */
        size_t n = end ? (size_t)(end - at - 7) : 0;
        if (n >= sizeof title) n = sizeof title - 1;
        memcpy(title, at + 7, n);
        title[n] = 0;
    }
    logLine("NavigateToString utf8-bytes=%d fnv1a=%08lx title=%s", bytes, fnv1a(utf8, bytes), title);
    data = dataAddress(utf8, bytes);
    heapFree(utf8);
    /* startNavigation takes ownership of data, which is freed with the job. */
    return startNavigation(self, L"about:blank", FALSE, data);
}

/* Both token and kind must match, so a token passed to the wrong remove_ method finds nothing. */
static Registration* findRegistration(Wv2WebView* self, __int64 token, int kind) {
    int i;
    for (i = 0; i < self->registrationCount; ++i)
        if (self->registrations[i].token == token && self->registrations[i].kind == kind) return &self->registrations[i];
    return NULL;
}

/* Checks run in this order: closed view, missing pointers, full list. Only after all three is the
   handler probed and kept, so a refused add takes no reference. Each successful add draws the next
   token from the view's counter. */
static HRESULT addHandler(Wv2WebView* self, Wv2Handler* handler, __int64* token, int kind) {
    Registration* r;
    if (!viewUsable(self, kKindName[kind])) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    if (!handler || !token) return E_POINTER;
    if (self->registrationCount == 32) return E_OUTOFMEMORY;
    keepHandler(handler, kind);
    r = &self->registrations[self->registrationCount++];
    r->handler = handler;
    r->kind = kind;
    r->token = self->nextToken++;
    *token = r->token;
    logLine("add %s#%d", kKindName[kind], handlerNumber(handler));
    return S_OK;
}

/* An unknown token is logged with found=0 and still returns S_OK. The last registration moves into
   the freed slot, so registration order, and with it the order handlers are raised in, changes
   after a removal. */
static HRESULT removeHandler(Wv2WebView* self, __int64 token, int kind) {
    Registration* r = findRegistration(self, token, kind);
    checkThread("remove");
    logLine("remove %s token=%lld found=%d", kKindName[kind], (long long)token, r ? 1 : 0);
    if (!r) return S_OK;
    dropHandler(r->handler, r->kind);
    *r = self->registrations[--self->registrationCount];
    return S_OK;
}

/* Generates the __stdcall add_/remove_ pair for one event kind; both forward to the shared helpers
   with the kind fixed. */
#define EVENT_METHODS(name, kind)                                                                 \
    static HRESULT WV2_CALL add##name(Wv2WebView* self, Wv2Handler* handler, __int64* token) {    \
        return addHandler(self, handler, token, kind);                                            \
    }                                                                                             \
    static HRESULT WV2_CALL remove##name(Wv2WebView* self, __int64 token) {                       \
        return removeHandler(self, token, kind);                                                  \
    }
EVENT_METHODS(WebMessageReceived, kWebMessageReceived)
EVENT_METHODS(NavigationCompleted, kNavigationCompleted)
EVENT_METHODS(NavigationStarting, kNavigationStarting)
EVENT_METHODS(NewWindowRequested, kNewWindowRequested)

static HRESULT WV2_CALL viewPostString(Wv2WebView* self, LPCWSTR text) {
    if (!viewUsable(self, "PostWebMessageAsString")) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    if (!text) return E_INVALIDARG;
    /* Host-to-page messages are only logged, since no page exists to receive them. */
    logLine("PostWebMessageAsString %s", escaped(text));
    return S_OK;
}

static HRESULT WV2_CALL viewPostJson(Wv2WebView* self, LPCWSTR json) {
    if (!viewUsable(self, "PostWebMessageAsJson")) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    /* There is no NULL check here; escaped logs a NULL json as "(null)". */
    logLine("PostWebMessageAsJson %s", escaped(json));
    return S_OK;
}

/* Re-navigates the current address, or about:blank if there is none; Starting, Completed and
   "ready" follow as they do for Navigate. */
static HRESULT WV2_CALL viewReload(Wv2WebView* self) {
    if (!viewUsable(self, "Reload")) return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    logLine("Reload");
    return startNavigation(self, self->source ? self->source : L"about:blank", FALSE, NULL);
}

/* Only logged; a navigation already queued still runs to completion. */
static HRESULT WV2_CALL viewStop(Wv2WebView* self) {
    (void)self;
    logLine("Stop");
    return S_OK;
}

/* Filled in slot order. Each NULL stands for a Wv2Unused slot, and the entries must keep the index
   order of Wv2WebViewTable, or calls would land on the wrong function. */
static const Wv2WebViewTable kWebViewTable = {
    viewQuery, viewAddRef, viewRelease, viewSettings, viewSource, viewNavigate, viewNavigateToString,
    addNavigationStarting, removeNavigationStarting,
    NULL, NULL, NULL, NULL, NULL, NULL,             /* content loading, source changed, history changed */
    addNavigationCompleted, removeNavigationCompleted,
    NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, /* frames, dialogs, permissions, process failed */
    NULL, NULL, NULL, NULL, viewReload, viewPostJson, viewPostString,
    addWebMessageReceived, removeWebMessageReceived,
    NULL, NULL, NULL, NULL, NULL, NULL, NULL, viewStop,
    addNewWindowRequested, removeNewWindowRequested,
    NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL};

/* Controller. */
static HRESULT WV2_CALL controllerQuery(Wv2Controller* self, const GUID* iid, void** out) {
    return objectQuery((Wv2Unknown*)self, iid, out, &kIidController);
}
static ULONG WV2_CALL controllerAddRef(Wv2Controller* self) { return (ULONG)InterlockedIncrement(&self->refs); }

/* Calling it again returns at once. Closing frees nothing: the web view stays allocated until its
   references go, but from then on it refuses calls and raises no events, since its registrations
   are dropped. */
static void closeController(Wv2Controller* self) {
    if (self->closed) return;
    self->closed = TRUE;
    if (self->webView) {
        self->webView->closed = TRUE;
        releaseRegistrations(self->webView);
    }
}

/* Clears the back pointer before releasing the web view reference the controller holds, so nothing
   can reach the freed controller through the view. */
static ULONG WV2_CALL controllerRelease(Wv2Controller* self) {
    LONG left = InterlockedDecrement(&self->refs);
    if (left == 0) {
        /* The last reference gone closes the web view, as with the real runtime. */
        if (!self->closed) logLine("closed-by-last-release");
        closeController(self);
        logLine("destroyed controller");
        --g_liveObjects[1];
        if (self->webView) {
            self->webView->controller = NULL;
            viewRelease(self->webView);
        }
        heapFree(self);
    }
    return (ULONG)left;
}

static HRESULT WV2_CALL controllerGetVisible(Wv2Controller* self, BOOL* visible) {
    if (!visible) return E_POINTER;
    *visible = self->visible;
    return S_OK;
}
static HRESULT WV2_CALL controllerPutVisible(Wv2Controller* self, BOOL visible) {
    checkThread("put_IsVisible");
    /* After Close the value is neither stored nor logged as a change; only call-after-close is
       logged. */
    if (self->closed) { logLine("call-after-close put_IsVisible"); return HRESULT_FROM_WIN32(ERROR_INVALID_STATE); }
    self->visible = visible;
    logLine("put_IsVisible %d", visible ? 1 : 0);
    return S_OK;
}
static HRESULT WV2_CALL controllerGetBounds(Wv2Controller* self, RECT* bounds) {
    if (!bounds) return E_POINTER;
    *bounds = self->bounds;
    return S_OK;
}
static HRESULT WV2_CALL controllerPutBounds(Wv2Controller* self, RECT bounds) {
    checkThread("put_Bounds");
    if (self->closed) { logLine("call-after-close put_Bounds"); return HRESULT_FROM_WIN32(ERROR_INVALID_STATE); }
    self->bounds = bounds;
    logLine("put_Bounds %ld %ld %ld %ld", (long)bounds.left, (long)bounds.top, (long)bounds.right, (long)bounds.bottom);
    return S_OK;
}
/* Only logged, with no thread or close check. */
static HRESULT WV2_CALL controllerNotifyMoved(Wv2Controller* self) {
    (void)self;
    logLine("NotifyParentWindowPositionChanged");
    return S_OK;
}
/* Does not release the controller; the host still owns its reference and must Release it. */
static HRESULT WV2_CALL controllerClose(Wv2Controller* self) {
    checkThread("Close");
    logLine("Close");
    closeController(self);
    return S_OK;
}
/* Adds a reference that the caller then owns. After Close, the view is withheld with
   ERROR_INVALID_STATE and a NULL out value. */
static HRESULT WV2_CALL controllerWebView(Wv2Controller* self, void** webView) {
    if (!webView) return E_POINTER;
    if (self->closed || !self->webView) {
        *webView = NULL;
        logLine("call-after-close get_CoreWebView2");
        return HRESULT_FROM_WIN32(ERROR_INVALID_STATE);
    }
    viewAddRef(self->webView);
    *webView = self->webView;
    logLine("get_CoreWebView2");
    return S_OK;
}

/* The sixteen NULLs cover slots 7 to 22, so the last three methods land at 23 to 25. */
static const Wv2ControllerTable kControllerTable = {
    controllerQuery, controllerAddRef, controllerRelease, controllerGetVisible, controllerPutVisible,
    controllerGetBounds, controllerPutBounds,
    NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL,
    controllerNotifyMoved, controllerClose, controllerWebView};

/* ------------------------------------------------------------------------------------
 * Event arguments */

typedef struct MessageArgs {
    /* The table comes first, so a MessageArgs pointer can be passed wherever a Wv2MessageArgs is
       expected. */
    const Wv2MessageArgsTable* table;
    LONG refs;
    wchar_t* source;
    wchar_t* text;
    /* Decides how the text is read back: when TRUE, get_WebMessageAsJson returns it unchanged and
       TryGetWebMessageAsString fails. */
    BOOL json;
} MessageArgs;

static HRESULT WV2_CALL messageQuery(Wv2MessageArgs* self, const GUID* iid, void** out) {
    return objectQuery((Wv2Unknown*)self, iid, out, &kIidMessageArgs);
}
static ULONG WV2_CALL messageAddRef(Wv2MessageArgs* self) { return (ULONG)InterlockedIncrement(&((MessageArgs*)self)->refs); }
static ULONG WV2_CALL messageRelease(Wv2MessageArgs* self) {
    MessageArgs* m = (MessageArgs*)self;
    LONG left = InterlockedDecrement(&m->refs);
    if (left == 0) {
        heapFree(m->source);
        heapFree(m->text);
        heapFree(m);
    }
    return (ULONG)left;
}
static HRESULT WV2_CALL messageSource(Wv2MessageArgs* self, LPWSTR* source) {
    if (!source) return E_POINTER;
    *source = coCopy(((MessageArgs*)self)->source);
    return S_OK;
}
/* A string message is wrapped as a JSON string: quotes and backslashes get a backslash in front,
   and tabs become \t. Example: a"b becomes "a\"b". The n * 2 + 3 allocation covers every character
   doubled, plus two quotes and the terminator. */
static HRESULT WV2_CALL messageJson(Wv2MessageArgs* self, LPWSTR* json) {
    MessageArgs* m = (MessageArgs*)self;
    if (!json) return E_POINTER;
    if (m->json) {
        *json = coCopy(m->text);
    } else {
        size_t n = wcslen(m->text), i, j = 0;
        wchar_t* quoted = (wchar_t*)CoTaskMemAlloc((n * 2 + 3) * sizeof(wchar_t));
        quoted[j++] = L'"';
        for (i = 0; i < n; ++i) {
            if (m->text[i] == L'"' || m->text[i] == L'\\') quoted[j++] = L'\\';
            if (m->text[i] == L'\t') { quoted[j++] = L'\\'; quoted[j++] = L't'; continue; }
            quoted[j++] = m->text[i];
        }
        quoted[j++] = L'"';
        quoted[j] = 0;
        *json = quoted;
    }
    return S_OK;
}
/* A JSON message is not a string: *text is cleared and E_INVALIDARG returned. */
static HRESULT WV2_CALL messageString(Wv2MessageArgs* self, LPWSTR* text) {
    MessageArgs* m = (MessageArgs*)self;
    if (!text) return E_POINTER;
    if (m->json) {
        *text = NULL;
        return E_INVALIDARG;
    }
    *text = coCopy(m->text);
    return S_OK;
}
static const Wv2MessageArgsTable kMessageArgsTable = {messageQuery, messageAddRef, messageRelease,
                                                       messageSource, messageJson, messageString};

typedef struct CompletedArgs {
    const Wv2CompletedArgsTable* table;
    LONG refs;
    BOOL success;
    int webError;
    int httpStatus;
    UINT64 navigation;
} CompletedArgs;

/* Forward declaration, because completedQuery calls AddRef before its definition. */
static ULONG WV2_CALL completedAddRef(Wv2CompletedArgs* self);
/* Also answers the extension id with the same object, since the shared table already has the
   extension's slot 6; every other id goes through objectQuery. With a NULL out it falls through,
   and objectQuery returns E_POINTER. */
static HRESULT WV2_CALL completedQuery(Wv2CompletedArgs* self, const GUID* iid, void** out) {
    if (out && IsEqualGUID(iid, &kIidCompletedArgs2)) {
        *out = self;
        completedAddRef(self);
        return S_OK;
    }
    return objectQuery((Wv2Unknown*)self, iid, out, &kIidCompletedArgs);
}
static ULONG WV2_CALL completedAddRef(Wv2CompletedArgs* self) { return (ULONG)InterlockedIncrement(&((CompletedArgs*)self)->refs); }
/* Frees only the struct, since CompletedArgs owns no strings. */
static ULONG WV2_CALL completedRelease(Wv2CompletedArgs* self) {
    LONG left = InterlockedDecrement(&((CompletedArgs*)self)->refs);
    if (left == 0) heapFree(self);
    return (ULONG)left;
}
static HRESULT WV2_CALL completedSuccess(Wv2CompletedArgs* self, BOOL* success) {
    if (!success) return E_POINTER;
    *success = ((CompletedArgs*)self)->success;
    return S_OK;
}
static HRESULT WV2_CALL completedError(Wv2CompletedArgs* self, int* status) {
    if (!status) return E_POINTER;
    *status = ((CompletedArgs*)self)->webError;
    return S_OK;
}
static HRESULT WV2_CALL completedId(Wv2CompletedArgs* self, UINT64* id) {
    if (!id) return E_POINTER;
    *id = ((CompletedArgs*)self)->navigation;
    return S_OK;
}
static HRESULT WV2_CALL completedHttp(Wv2CompletedArgs* self, int* status) {
    if (!status) return E_POINTER;
    *status = ((CompletedArgs*)self)->httpStatus;
    return S_OK;
}
static const Wv2CompletedArgsTable kCompletedArgsTable = {completedQuery, completedAddRef, completedRelease, completedSuccess,
                                                           completedError, completedId, completedHttp};

typedef struct StartingArgs {
    const Wv2StartingArgsTable* table;
    LONG refs;
    wchar_t* uri;
    BOOL userInitiated;
    /* Written by handlers through put_Cancel, and read by runNavigation after all handlers have
       run. */
    BOOL cancel;
    UINT64 navigation;
} StartingArgs;

static HRESULT WV2_CALL startingQuery(Wv2StartingArgs* self, const GUID* iid, void** out) {
    return objectQuery((Wv2Unknown*)self, iid, out, &kIidStartingArgs);
}
static ULONG WV2_CALL startingAddRef(Wv2StartingArgs* self) { return (ULONG)InterlockedIncrement(&((StartingArgs*)self)->refs); }
static ULONG WV2_CALL startingRelease(Wv2StartingArgs* self) {
    StartingArgs* s = (StartingArgs*)self;
    LONG left = InterlockedDecrement(&s->refs);
    if (left == 0) {
        heapFree(s->uri);
        heapFree(s);
    }
    return (ULONG)left;
}
static HRESULT WV2_CALL startingUri(Wv2StartingArgs* self, LPWSTR* uri) {
    if (!uri) return E_POINTER;
    *uri = coCopy(((StartingArgs*)self)->uri);
    return S_OK;
}
static HRESULT WV2_CALL startingUser(Wv2StartingArgs* self, BOOL* value) {
    if (!value) return E_POINTER;
    *value = ((StartingArgs*)self)->userInitiated;
    return S_OK;
}
/* Always FALSE: no navigation is ever reported as redirected. */
static HRESULT WV2_CALL startingRedirected(Wv2StartingArgs* self, BOOL* value) {
    (void)self;
    if (!value) return E_POINTER;
    *value = FALSE;
    return S_OK;
}
static HRESULT WV2_CALL startingGetCancel(Wv2StartingArgs* self, BOOL* cancel) {
    if (!cancel) return E_POINTER;
    *cancel = ((StartingArgs*)self)->cancel;
    return S_OK;
}
/* No thread or close check; when several handlers write, the last write wins. */
static HRESULT WV2_CALL startingPutCancel(Wv2StartingArgs* self, BOOL cancel) {
    ((StartingArgs*)self)->cancel = cancel;
    return S_OK;
}
static HRESULT WV2_CALL startingId(Wv2StartingArgs* self, UINT64* id) {
    if (!id) return E_POINTER;
    *id = ((StartingArgs*)self)->navigation;
    return S_OK;
}
/* NULL fills slot 6, the get_RequestHeaders placeholder. */
static const Wv2StartingArgsTable kStartingArgsTable = {startingQuery, startingAddRef, startingRelease, startingUri,
                                                         startingUser, startingRedirected, NULL, startingGetCancel,
                                                         startingPutCancel, startingId};

typedef struct NewWindowArgs {
    const Wv2NewWindowArgsTable* table;
    LONG refs;
    wchar_t* uri;
    BOOL handled;
    /* Stored by put_NewWindow; get_NewWindow always reports NULL whatever was stored. */
    void* newWindow;
} NewWindowArgs;

static HRESULT WV2_CALL newWindowQuery(Wv2NewWindowArgs* self, const GUID* iid, void** out) {
    return objectQuery((Wv2Unknown*)self, iid, out, &kIidNewWindowArgs);
}
static ULONG WV2_CALL newWindowAddRef(Wv2NewWindowArgs* self) { return (ULONG)InterlockedIncrement(&((NewWindowArgs*)self)->refs); }
static ULONG WV2_CALL newWindowRelease(Wv2NewWindowArgs* self) {
    NewWindowArgs* a = (NewWindowArgs*)self;
    LONG left = InterlockedDecrement(&a->refs);
    if (left == 0) {
        heapFree(a->uri);
        heapFree(a);
    }
    return (ULONG)left;
}
static HRESULT WV2_CALL newWindowUri(Wv2NewWindowArgs* self, LPWSTR* uri) {
    if (!uri) return E_POINTER;
    *uri = coCopy(((NewWindowArgs*)self)->uri);
    return S_OK;
}
static HRESULT WV2_CALL newWindowPut(Wv2NewWindowArgs* self, void* webView) {
    ((NewWindowArgs*)self)->newWindow = webView;
    return S_OK;
}
static HRESULT WV2_CALL newWindowGet(Wv2NewWindowArgs* self, void** webView) {
    if (!webView) return E_POINTER;
    *webView = NULL;
    (void)self;
    return S_OK;
}
static HRESULT WV2_CALL newWindowPutHandled(Wv2NewWindowArgs* self, BOOL handled) {
    ((NewWindowArgs*)self)->handled = handled;
    return S_OK;
}
static HRESULT WV2_CALL newWindowGetHandled(Wv2NewWindowArgs* self, BOOL* handled) {
    if (!handled) return E_POINTER;
    *handled = ((NewWindowArgs*)self)->handled;
    return S_OK;
}
/* Always TRUE: popups come only from the test's popup command. */
static HRESULT WV2_CALL newWindowUser(Wv2NewWindowArgs* self, BOOL* value) {
    (void)self;
    if (!value) return E_POINTER;
    *value = TRUE;
    return S_OK;
}
/* The two trailing NULLs fill slots 9 and 10. */
static const Wv2NewWindowArgsTable kNewWindowArgsTable = {
    newWindowQuery, newWindowAddRef, newWindowRelease, newWindowUri, newWindowPut, newWindowGet,
    newWindowPutHandled, newWindowGetHandled, newWindowUser, NULL, NULL};

/* Raises one event on every handler registered for it (a copy of the list: a handler
 * may remove itself). */
static void raise(Wv2WebView* view, int kind, void* args) {
    /* Holds at most 32 entries, matching the registration limit. */
    Registration copy[32];
    int count = 0, i;
    for (i = 0; i < view->registrationCount; ++i)
        if (view->registrations[i].kind == kind) copy[count++] = view->registrations[i];
    for (i = 0; i < count; ++i) {
        /* Registrations store the completion-typed table, so event handlers are called through the
           event view of the same slot 3, with the view as sender. */
        const Wv2EventHandlerTable* table = (const Wv2EventHandlerTable*)copy[i].handler->table;
        HRESULT hr;
        /* The extra reference keeps the handler alive if it removes itself during Invoke, since
           removal drops the runtime's own reference. */
        copy[i].handler->table->AddRef(copy[i].handler);
        hr = table->InvokeEvent(copy[i].handler, view, args);
        copy[i].handler->table->Release(copy[i].handler);
        /* A failing handler is logged but does not stop the remaining ones. */
        if (FAILED(hr)) logLine("handler-returned %s 0x%08lx", kKindName[kind], (unsigned long)hr);
    }
}

/* The args start with one reference, dropped after raise returns; a handler that AddRefs them
   keeps them alive past that point. */
static void deliverMessage(Wv2WebView* view, const wchar_t* source, const wchar_t* text, BOOL json) {
    MessageArgs* args = (MessageArgs*)HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(MessageArgs));
    args->table = &kMessageArgsTable;
    args->refs = 1;
    args->source = heapCopy(source);
    args->text = heapCopy(text);
    args->json = json;
    logLine("page-posts %s %s from %s", json ? "json" : "string", escaped(text), escaped(source));
    raise(view, kWebMessageReceived, args);
    messageRelease((Wv2MessageArgs*)args);
}

/* Runs in this order: check closed, assign the id, raise NavigationStarting, read Cancel, commit
   source, raise NavigationCompleted with the same id, then maybe queue "ready". A cancelled
   navigation completes as unsuccessful with the operation-canceled status and leaves source
   unchanged. */
static void runNavigation(Job* job) {
    Wv2WebView* view = job->webView;
    StartingArgs* starting;
    CompletedArgs* completed;
    Outcome outcome = outcomeFor(job->uri);
    BOOL cancelled;
    UINT64 id;
    /* A job queued before Close can run after it, so the view may already be closed here. */
    if (view->closed) return;
    id = ++view->nextNavigation;
    starting = (StartingArgs*)HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(StartingArgs));
    starting->table = &kStartingArgsTable;
    starting->refs = 1;
    /* NavigateToString jobs report their data address here but commit about:blank. */
    starting->uri = heapCopy(job->startUri ? job->startUri : job->uri);
    starting->userInitiated = job->userInitiated;
    starting->navigation = id;
    raise(view, kNavigationStarting, starting);
    cancelled = starting->cancel;
    startingRelease((Wv2StartingArgs*)starting);
    if (cancelled) {
        logLine("navigation-cancelled %s", escaped(job->uri));
        outcome.success = FALSE;
        outcome.webError = kWv2WebErrorOperationCanceled;
        outcome.httpStatus = 0;
    } else {
        heapFree(view->source);
        view->source = heapCopy(job->uri);
        if (job->userInitiated) logLine("followed %s", escaped(job->uri));
    }
    /* A NavigationStarting handler may have closed the controller, in which case no
       NavigationCompleted is raised. */
    if (view->closed) return;
    completed = (CompletedArgs*)HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(CompletedArgs));
    completed->table = &kCompletedArgsTable;
    completed->refs = 1;
    completed->success = outcome.success;
    completed->webError = outcome.webError;
    completed->httpStatus = outcome.httpStatus;
    completed->navigation = id;
    logLine("navigation-completed %s success=%d web-error=%d http=%d", escaped(job->uri), outcome.success ? 1 : 0,
            outcome.webError, outcome.httpStatus);
    raise(view, kNavigationCompleted, completed);
    completedRelease((Wv2CompletedArgs*)completed);
    /* The launcher's page says "ready" once it has loaded; pages the player followed
     * a link to do not. */
    if (!cancelled && outcome.success && !outcome.silent && !job->userInitiated) {
        /* The ready job holds its own view reference and a copy of the address; messageWindowProc
           delivers it only if the view still shows that address. */
        Job* ready = newJob(kJobReady);
        ready->webView = view;
        viewAddRef(view);
        ready->uri = heapCopy(job->uri);
        post(ready);
    }
}

/* Whether any handler set Handled only chooses the log word; no new window is made either way. */
static void runPopup(Job* job) {
    NewWindowArgs* args = (NewWindowArgs*)HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(NewWindowArgs));
    args->table = &kNewWindowArgsTable;
    args->refs = 1;
    args->uri = heapCopy(job->uri);
    raise(job->webView, kNewWindowRequested, args);
    logLine("%s %s", args->handled ? "popup-handled" : "popup-window", escaped(job->uri));
    newWindowRelease((Wv2NewWindowArgs*)args);
}

/* ------------------------------------------------------------------------------------
 * Creation, on the window thread */

static Wv2WebView* g_currentView; /* the last web view made, for the test's commands */

/* A configured failure reaches the handler with a NULL environment. On success the environment
   starts with one reference, dropped as soon as the handler returns, so it survives only if the
   handler AddRefs it. The handler's own reference is dropped last. */
static void runEnvironment(Job* job) {
    HRESULT fail = settingCode("KELMARN_STANDIN_ENV_FAIL");
    HRESULT hr;
    if (FAILED(fail)) {
        logLine("environment-completed 0x%08lx", (unsigned long)fail);
        hr = job->handler->table->InvokeCompleted(job->handler, fail, NULL);
    } else {
        Wv2Environment* env = (Wv2Environment*)HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(Wv2Environment));
        env->table = &kEnvironmentTable;
        env->refs = 1;
        ++g_liveObjects[0];
        logLine("environment-completed 0x00000000");
        hr = job->handler->table->InvokeCompleted(job->handler, S_OK, env);
        envRelease(env);
    }
    logLine("environment-handler-returned 0x%08lx", (unsigned long)hr);
    dropHandler(job->handler, kEnvironmentCompleted);
}

/* Builds the controller and its web view together, and the view's single reference belongs to the
   controller. The controller is released as soon as the handler returns, so a host that keeps no
   reference sees it destroyed, logged as closed-by-last-release, and its view closed at once. */
static void runController(Job* job) {
    HRESULT fail = settingCode("KELMARN_STANDIN_CONTROLLER_FAIL");
    HRESULT hr;
    if (FAILED(fail)) {
        logLine("controller-completed 0x%08lx", (unsigned long)fail);
        hr = job->handler->table->InvokeCompleted(job->handler, fail, NULL);
    } else {
        Wv2Controller* controller = (Wv2Controller*)HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(Wv2Controller));
        Wv2WebView* view = (Wv2WebView*)HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(Wv2WebView));
        view->table = &kWebViewTable;
        view->refs = 1; /* the controller's */
        view->controller = controller;
        view->nextToken = 101;
        controller->table = &kControllerTable;
        controller->refs = 1;
        controller->webView = view;
        controller->parent = job->parent;
        g_liveObjects[1]++;
        g_liveObjects[2]++;
        /* Later command lines act on this view, the most recent one made. */
        g_currentView = view;
        logLine("controller-completed 0x00000000");
        hr = job->handler->table->InvokeCompleted(job->handler, S_OK, controller);
        controllerRelease(controller);
    }
    logLine("controller-handler-returned 0x%08lx", (unsigned long)hr);
    dropHandler(job->handler, kControllerCompleted);
}

/* The test's commands: complete lines appended to the command file since the last look. */
static void runCommand(char* line) {
    char* field = strchr(line, '\t');
    Wv2WebView* view = g_currentView;
    Job* job;
    if (!field) return;
    *field++ = 0;
    if (!view || view->closed || !view->source) {
        logLine("command-without-page %s", line);
        return;
    }
    if (!strcmp(line, "string") || !strcmp(line, "json")) {
        wchar_t* text = heapCopyUtf8(field);
        /* line[0] is 'j' only for the json command. */
        deliverMessage(view, view->source, text, line[0] == 'j');
        heapFree(text);
    } else if (!strcmp(line, "from")) {
        char* text = strchr(field, '\t');
        wchar_t *source, *message;
        if (!text) return;
        *text++ = 0;
        source = heapCopyUtf8(field);
        message = heapCopyUtf8(text);
        /* Messages sent with from are always delivered as strings. */
        deliverMessage(view, source, message, FALSE);
        heapFree(source);
        heapFree(message);
    } else if (!strcmp(line, "click")) {
        wchar_t* uri = heapCopyUtf8(field);
        logLine("page-clicks %s", field);
        /* userInitiated TRUE makes runNavigation log followed and post no ready message;
           startNavigation keeps its own copy of uri. */
        startNavigation(view, uri, TRUE, NULL);
        heapFree(uri);
    } else if (!strcmp(line, "popup")) {
        job = newJob(kJobPopup);
        job->webView = view;
        viewAddRef(view);
        job->uri = heapCopyUtf8(field);
        logLine("page-opens %s", field);
        post(job);
    }
}

/* Reads at most 16383 bytes per tick, starting at the saved offset, and runs each
   newline-terminated line. A trailing partial line is not counted, so it is read again once its
   newline arrives. Example: from offset 0, "json\t{}\n" has its newline at i = 7, so the offset
   advances by 8. */
static void readCommands(void) {
    HANDLE file;
    LARGE_INTEGER size, at;
    char buffer[16384];
    DWORD got = 0;
    DWORD i, start = 0;
    if (!g_commandPath[0]) return;
    file = CreateFileW(g_commandPath, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE) return;
    if (GetFileSizeEx(file, &size) && size.QuadPart > g_commandOffset) {
        at.QuadPart = g_commandOffset;
        SetFilePointerEx(file, at, NULL, FILE_BEGIN);
        ReadFile(file, buffer, sizeof buffer - 1, &got, NULL);
    }
    CloseHandle(file);
    for (i = 0; i < got; ++i) {
        if (buffer[i] != '\n') continue;
        buffer[i] = 0;
        /* A CRLF line loses its carriage return as well. */
        if (i > start && buffer[i - 1] == '\r') buffer[i - 1] = 0;
        g_commandOffset += (LONGLONG)(i + 1 - start);
        runCommand(buffer + start);
        start = i + 1;
    }
}

/* Two kinds of timer share this window. Id 1 polls the command file every 50 ms. Any other id is a
   delayed job whose id is its own address; its one-shot timer is killed, and the job is then
   re-dispatched here as a job message. */
static LRESULT CALLBACK messageWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_APP + 7) {
        Job* job = (Job*)lParam;
        checkThread("message loop");
        switch (job->what) {
        case kJobEnvironment: runEnvironment(job); break;
        case kJobController: runController(job); break;
        case kJobNavigate: runNavigation(job); break;
        case kJobReady:
            /* A ready job is dropped if the view has closed or moved to another address in the
               meantime. */
            if (!job->webView->closed && job->webView->source && !wcscmp(job->webView->source, job->uri))
                deliverMessage(job->webView, job->uri, L"ready", FALSE);
            break;
        case kJobPopup:
            if (!job->webView->closed) runPopup(job);
            break;
        }
        /* Balances the reference taken by every job that carries a web view; environment and
           controller jobs carry none. */
        if (job->webView) viewRelease(job->webView);
        heapFree(job->uri);
        heapFree(job->startUri);
        heapFree(job->text);
        heapFree(job);
        return 0;
    }
    if (message == WM_TIMER && wParam != 1) {
        KillTimer(window, wParam);
        return messageWindowProc(window, WM_APP + 7, 0, (LPARAM)wParam);
    }
    if (message == WM_TIMER) {
        readCommands();
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

/* HWND_MESSAGE gives a window that only receives messages, owned by the calling thread, so jobs
   run wherever that thread pumps messages. After the first success, later calls return at once. */
static BOOL makeMessageWindow(void) {
    WNDCLASSW cls;
    if (g_messageWindow) return TRUE;
    memset(&cls, 0, sizeof cls);
    cls.lpfnWndProc = messageWindowProc;
    cls.hInstance = GetModuleHandleW(NULL);
    cls.lpszClassName = L"KelmarnStandInWebView2";
    RegisterClassW(&cls);
    g_messageWindow = CreateWindowExW(0, cls.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, NULL, cls.hInstance, NULL);
    if (!g_messageWindow) return FALSE;
    /* Id 1 is the command-poll timer that messageWindowProc recognises. */
    SetTimer(g_messageWindow, 1, 50, NULL);
    return TRUE;
}

/* Records the caller's thread as the window thread for every later check. It then refuses a null
   handler or a configured failure before anything is kept. The message window must exist before
   the job is posted, and the handler is probed and kept so that runEnvironment can call it later. */
static HRESULT createEnvironment(const char* via, int checkRunning, int runtimeType, LPCWSTR userDataFolder,
                                 Wv2Unknown* options, Wv2Handler* handler) {
    HRESULT fail;
    Job* job;
    readSettings();
    g_windowThread = GetCurrentThreadId();
    logLine("create-environment via=%s check-running=%d runtime-type=%d options=%d user-data=%s", via, checkRunning,
            runtimeType, options ? 1 : 0, escaped(userDataFolder));
    if (!handler) return E_POINTER;
    fail = settingCode("KELMARN_STANDIN_CREATE_FAIL");
    if (FAILED(fail)) {
        logLine("create-environment-refused 0x%08lx", (unsigned long)fail);
        return fail;
    }
    if (!makeMessageWindow()) return HRESULT_FROM_WIN32(GetLastError());
    keepHandler(handler, kEnvironmentCompleted);
    job = newJob(kJobEnvironment);
    job->handler = handler;
    post(job);
    return S_OK;
}

#ifndef KELMARN_STANDIN_LOADER

/* Exported undecorated as __stdcall to match Wv2CreateInternal; via=client in the log shows which
   entry point the host used. */
EXPORT HRESULT WV2_CALL CreateWebViewEnvironmentWithOptionsInternal(int checkRunningInstance, int runtimeType,
                                                                    LPCWSTR userDataFolder, Wv2Unknown* options,
                                                                    Wv2Handler* handler) {
    /* The first argument is a one-byte bool: only its low byte is set by the caller. */
    return createEnvironment("client", checkRunningInstance & 0xff, runtimeType, userDataFolder, options, handler);
}

/* Never unloaded while the process runs: its objects live as long as the host keeps them. */
EXPORT HRESULT WV2_CALL DllCanUnloadNow(void) { return S_FALSE; }

#else

/* When the variable is missing, it reports the same version as envVersion; "none" gives
   ERROR_FILE_NOT_FOUND with a NULL string. */
EXPORT HRESULT WV2_CALL GetAvailableCoreWebView2BrowserVersionString(LPCWSTR browserFolder, LPWSTR* version) {
    wchar_t wanted[64];
    logLine("loader-version browser-folder=%s", browserFolder ? escaped(browserFolder) : "(null)");
    if (!version) return E_POINTER;
    if (!GetEnvironmentVariableW(L"KELMARN_STANDIN_LOADER_VERSION", wanted, 64)) wcscpy(wanted, L"120.0.2210.91");
    if (!wcscmp(wanted, L"none")) {
        *version = NULL;
        return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    }
    *version = coCopy(wanted);
    return S_OK;
}

/* Passes check-running 1 and runtime type 0 to the shared path, which logs them with via=loader. */
EXPORT HRESULT WV2_CALL CreateCoreWebView2EnvironmentWithOptions(LPCWSTR browserFolder, LPCWSTR userDataFolder,
                                                                 Wv2Unknown* options, Wv2Handler* handler) {
    if (browserFolder) logLine("loader-browser-folder %s", escaped(browserFolder));
    return createEnvironment("loader", 1, 0, userDataFolder, options, handler);
}

#endif

/* At detach, logs the live-object counts only if an environment was ever requested. A non-NULL
   reserved at detach means the process is exiting, not that the DLL is being freed. */
BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    (void)instance;
    if (reason == DLL_PROCESS_DETACH && g_windowThread)
        logLine("unloaded environments=%d controllers=%d webviews=%d process-exit=%d", g_liveObjects[0], g_liveObjects[1],
                g_liveObjects[2], reserved ? 1 : 0);
    return TRUE;
}
