#pragma once

#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>

#include <atomic>
#include <functional>
#include <memory>

// A newer version than the program's own and its download address, or two empty texts;
// with the checker's change counter as it was when the pair was read.
struct UpdateInfo
{
    juce::String version;
    juce::String url;
    int changeCounter = 0;
};

// What the update check asks, accepts and stores. The texts come from the build
// (buildUpdateConfig); tests hand the checker their own.
struct UpdateConfig
{
    juce::String serviceUrl;     // http or https; empty: never ask, only show the stored result
    juce::String requestHeaders; // "Name: value" lines separated by "\r\n"
    juce::String versionMember;  // the two members of the "Vorn" object
    juce::String urlMember;
    juce::String downloadPrefix; // every download address starts with it
    juce::String versionKey;     // the three keys of Update.settings
    juce::String urlKey;
    juce::String checkTimeKey;
    int initialWaitMs = 4000;    // lets the host finish loading before the thread does anything
    std::function<juce::int64()> secondsNow; // empty: the system clock
};

// The configuration the program was built with.
const UpdateConfig& buildUpdateConfig();

namespace kestrune
{
// The process-wide update check: one pass of a low-priority thread that shows the stored
// result and asks the service at most once a day.
class Kq10 : public juce::Thread
{
public:
    explicit Kq10 (UpdateConfig config = buildUpdateConfig());
    ~Kq10() override;

    void run() override;

    // Publishes the pair when the version is newer than the program's own, else the empty
    // pair; the counter grows only when the published pair changes.
    void publishUpdate (const juce::String& version, const juce::String& url);

    UpdateInfo getUpdateInfo() const;
    int getChangeCounter() const noexcept { return changeCounter.load (std::memory_order_acquire); }

private:
    juce::CriticalSection lock;
    juce::String latestVersion;
    juce::String downloadUrl;
    std::atomic<int> changeCounter { 0 };

    void checkService (juce::PropertiesFile& settings);
    void cancelRequest();

    const UpdateConfig config;

    // The request in flight, so that stopping the thread can cancel a blocked connect or
    // read instead of waiting for its time-outs.
    juce::CriticalSection requestLock;
    juce::WebInputStream* activeRequest = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Kq10)
};
} // namespace kestrune

// The live checker of the process, or a new started one when none is alive.
std::shared_ptr<kestrune::Kq10> getSharedUpdateChecker();

// The version and address of the update document's object memberName; both empty when the
// document is not acceptable.
UpdateInfo parseUpdateResponse (const juce::String& text, const juce::String& memberName);
UpdateInfo parseUpdateResponse (const juce::String& text, const juce::String& memberName, const UpdateConfig& config);

// -1, 0 or 1; parts compared as numbers of any length, a missing part counting as 0.
int compareVersions (const juce::String& a, const juce::String& b);

// True when the address may be opened: it starts with the download prefix, is shorter
// than 512 characters and holds only characters of RFC 3986 that no shell acts on: letters,
// digits, "-._~:/?#[]@+,=" and "%" followed by two hexadecimal digits.
bool isValidUpdateUrl (const juce::String& url);
bool isValidUpdateUrl (const juce::String& url, const juce::String& downloadPrefix);

// A usable prefix is an https address with a host followed by "/", and ends in "/", so that
// no other host can start with it.
bool isValidDownloadPrefix (const juce::String& prefix);
