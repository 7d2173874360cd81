// The two COM adapters through which every WebView2 callback reaches an ordinary function
// object: ComHandler for completion handlers (HRESULT, result) and ComEventHandler for
// event handlers (sender, arguments). Each is derived only from the handler interface it
// implements, so its layout is that interface's table pointer, then a 32-bit reference
// count, then the std::function; its table holds QueryInterface, AddRef, Release, Invoke.
//
// Counting: an adapter starts at 1, the reference of whoever made it with new. The maker
// hands it to the runtime call that needs it (the runtime takes its own references) and
// then releases its own; the adapter deletes itself, and with it the function object and
// everything it captured, when the last reference goes.
#pragma once

#include "WebView/win32/WebView2Api.h"

#include <functional>
#include <utility>

namespace kelmarn::webview2 {

// {00000000-0000-0000-C000-000000000046}
inline constexpr IID IID_IUnknownInterface = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

// The id of each handler interface the adapters implement.
template <class Interface>
const IID& interfaceId();
template <>
inline const IID& interfaceId<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>() {
    return IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler;
}
template <>
inline const IID& interfaceId<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>() {
    return IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler;
}
template <>
inline const IID& interfaceId<ICoreWebView2WebMessageReceivedEventHandler>() {
    return IID_ICoreWebView2WebMessageReceivedEventHandler;
}
template <>
inline const IID& interfaceId<ICoreWebView2NavigationCompletedEventHandler>() {
    return IID_ICoreWebView2NavigationCompletedEventHandler;
}
template <>
inline const IID& interfaceId<ICoreWebView2NavigationStartingEventHandler>() {
    return IID_ICoreWebView2NavigationStartingEventHandler;
}
template <>
inline const IID& interfaceId<ICoreWebView2NewWindowRequestedEventHandler>() {
    return IID_ICoreWebView2NewWindowRequestedEventHandler;
}

namespace adapters {

inline HRESULT queryInterface(IUnknown* self, const IID& implemented, REFIID requested, void** out) {
    if (!out) return E_POINTER;
    if (IsEqualIID(requested, IID_IUnknownInterface) || IsEqualIID(requested, implemented)) {
        *out = self;
        self->AddRef();
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}

}  // namespace adapters

template <class Interface, class Result>
class ComHandler final : public Interface {
public:
    using Function = std::function<HRESULT(HRESULT, Result*)>;

    explicit ComHandler(Function function) : function_(std::move(function)) {}
    ComHandler(const ComHandler&) = delete;
    ComHandler& operator=(const ComHandler&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID requested, void** out) override {
        return adapters::queryInterface(this, interfaceId<Interface>(), requested, out);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&count_)); }
    ULONG STDMETHODCALLTYPE Release() override {
        const LONG count = InterlockedDecrement(&count_);
        if (count == 0) delete this;
        return static_cast<ULONG>(count);
    }
    // An empty function raises std::bad_function_call; no adapter is made with one.
    HRESULT STDMETHODCALLTYPE Invoke(HRESULT result, Result* object) override { return function_(result, object); }

private:
    ~ComHandler() = default;

    LONG count_ = 1;
    Function function_;
};

template <class Interface, class Sender, class Arguments>
class ComEventHandler final : public Interface {
public:
    using Function = std::function<HRESULT(Sender*, Arguments*)>;

    explicit ComEventHandler(Function function) : function_(std::move(function)) {}
    ComEventHandler(const ComEventHandler&) = delete;
    ComEventHandler& operator=(const ComEventHandler&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID requested, void** out) override {
        return adapters::queryInterface(this, interfaceId<Interface>(), requested, out);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&count_)); }
    ULONG STDMETHODCALLTYPE Release() override {
        const LONG count = InterlockedDecrement(&count_);
        if (count == 0) delete this;
        return static_cast<ULONG>(count);
    }
    HRESULT STDMETHODCALLTYPE Invoke(Sender* sender, Arguments* arguments) override {
        return function_(sender, arguments);
    }

private:
    ~ComEventHandler() = default;

    LONG count_ = 1;
    Function function_;
};

using EnvironmentCompletedHandler =
    ComHandler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, ICoreWebView2Environment>;
using ControllerCompletedHandler =
    ComHandler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, ICoreWebView2Controller>;
using WebMessageReceivedHandler =
    ComEventHandler<ICoreWebView2WebMessageReceivedEventHandler, ICoreWebView2, ICoreWebView2WebMessageReceivedEventArgs>;
using NavigationCompletedHandler =
    ComEventHandler<ICoreWebView2NavigationCompletedEventHandler, ICoreWebView2, ICoreWebView2NavigationCompletedEventArgs>;
using NavigationStartingHandler =
    ComEventHandler<ICoreWebView2NavigationStartingEventHandler, ICoreWebView2, ICoreWebView2NavigationStartingEventArgs>;
using NewWindowRequestedHandler =
    ComEventHandler<ICoreWebView2NewWindowRequestedEventHandler, ICoreWebView2, ICoreWebView2NewWindowRequestedEventArgs>;

}  // namespace kelmarn::webview2
