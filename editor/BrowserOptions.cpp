#include "editor/BrowserOptions.h"

#include "editor/NativeFunctions.h"
#include "editor/PageResource.h"

namespace
{
// WebView2 where the system has it; on Linux JUCE always uses WebKitGTK.
#if JUCE_WINDOWS
constexpr auto browserBackend = juce::WebBrowserComponent::Options::Backend::webview2;
#else
constexpr auto browserBackend = juce::WebBrowserComponent::Options::Backend::defaultBackend;
#endif
} // namespace

juce::WebBrowserComponent::Options makeBrowserOptions (PageHost& host)
{
    const auto userDataFolder = juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
                                    .getChildFile ("Kestrune/Vorn/WebView2");

    auto options = juce::WebBrowserComponent::Options()
                       .withBackend (browserBackend)
                       .withWinWebView2Options (juce::WebBrowserComponent::Options::WinWebView2()
                                                    .withBackgroundColour (pageBackground)
                                                    .withUserDataFolder (userDataFolder))
                       .withKeepPageLoadedWhenBrowserIsHidden()
                       .withNativeIntegrationEnabled()
                       .withResourceProvider ([] (const juce::String& path) { return providePageResource (path); });

    for (const auto& function : pageFunctions())
    {
        options = options.withNativeFunction (function.name,
                                              [target = &host, handler = function.handler] (const juce::Array<juce::var>& args,
                                                                                           juce::WebBrowserComponent::NativeFunctionCompletion completion)
                                              { handler (*target, args, std::move (completion)); });
    }
    return options;
}

bool isAllowedNavigation (const juce::String& url)
{
    // The root ends in "/", so no other host can start with it. The blank start page and
    // JUCE's plain-text error page load nothing and run nothing.
    return url.startsWith (juce::WebBrowserComponent::getResourceProviderRoot())
           || url == "about:blank"
           || url.startsWith ("data:text/plain,");
}
