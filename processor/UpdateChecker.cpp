#include "processor/UpdateChecker.h"

#include "processor/SettingsFile.h"
#include "processor/TextNesting.h"
#include "processor/Utf8.h"

#include <cstring>

namespace
{
// Only a version newer than the program's own is ever offered.
const char* const ownVersion = "1.4.7";

// The document's member that holds the newest version and its address.
const char* const productMember = "Vorn";

constexpr juce::int64 secondsPerDay = 86400;
constexpr int maxDocumentLength = 65536; // bytes read, and characters parsed
constexpr int maxVersionLength = 32;
constexpr int maxUrlLength = 512;        // addresses must be shorter
constexpr int stopTimeoutMs = 4000;
// Shorter than the stop time-out: a connect that gets no answer cannot be cancelled, and
// the thread must have ended before stopping it would kill it. It also bounds a stalled
// transfer (JUCE applies it as the low-speed time).
constexpr int connectionTimeoutMs = 3000;
static_assert (connectionTimeoutMs < stopTimeoutMs);
constexpr int maxRedirects = 2;
constexpr int readChunkBytes = 4096;     // the body is read in pieces so that stopping is seen between them

// The characters an address may hold: those of RFC 3986 (a "%" only as the start of an escape),
// less the delimiters that a shell gives a meaning of its own ($ & ' ( ) * ; !), so that the
// address is inert wherever it goes, on a command line as much as in the page or the browser.
const char* const urlCharacters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~:/?#[]@+,=%";

bool hasOnlyUrlCharacters (const juce::String& address)
{
    if (! address.containsOnly (urlCharacters))
        return false;
    for (int i = address.indexOfChar ('%'); i >= 0; i = address.indexOfChar (i + 1, '%'))
        if (juce::CharacterFunctions::getHexDigitValue (address[i + 1]) < 0
            || juce::CharacterFunctions::getHexDigitValue (address[i + 2]) < 0)
            return false;
    return true;
}

// The leading digits of a version part without leading zeros; "0" when it has none. Kept as
// text so that a part of any length compares correctly.
juce::String versionPartDigits (const juce::String& part)
{
    const auto text = part.trimStart();
    int end = 0;
    while (end < text.length() && text[end] >= '0' && text[end] <= '9')
        ++end;

    int start = 0;
    while (start < end - 1 && text[start] == '0')
        ++start;

    return start < end ? text.substring (start, end) : juce::String ("0");
}

bool isServiceAddress (const juce::String& address)
{
    return address.startsWith ("http://") || address.startsWith ("https://");
}
} // namespace

namespace kestrune
{
Kq10::Kq10 (UpdateConfig configToUse)
    : juce::Thread ("Kestrune update"),
      config (std::move (configToUse))
{
}

Kq10::~Kq10()
{
    // The flag goes up before the cancel, so that no request can start after it.
    signalThreadShouldExit();
    cancelRequest();
    stopThread (stopTimeoutMs);
}

void Kq10::cancelRequest()
{
    const juce::ScopedLock sl (requestLock);

    if (activeRequest != nullptr)
        activeRequest->cancel();
}

void Kq10::run()
{
    if (wait (config.initialWaitMs) || threadShouldExit())
        return;

    auto settings = openSettingsFile ("Update");

    // The last result is shown even when no new check is made.
    publishUpdate (settings->getValue (config.versionKey), settings->getValue (config.urlKey));

    const auto now = config.secondsNow ? config.secondsNow() : juce::Time::currentTimeMillis() / 1000;
    const auto last = settings->getValue (config.checkTimeKey).getLargeIntValue();

    // A check time in the future (a clock set back) counts as no check.
    if (last >= 1 && last <= now && now - last < secondsPerDay)
        return;

    // Without a configured service nothing is asked and nothing is written.
    if (! isServiceAddress (config.serviceUrl))
        return;

    // Recorded before asking, so that a failing service is asked again only a day later.
    settings->setValue (config.checkTimeKey, juce::String (now));
    settings->save();

    checkService (*settings);
}

void Kq10::checkService (juce::PropertiesFile& settings)
{
    juce::WebInputStream request (juce::URL (config.serviceUrl), false);

    if (config.requestHeaders.isNotEmpty())
        request.withExtraHeaders (config.requestHeaders);

    request.withConnectionTimeout (connectionTimeoutMs)
           .withNumRedirectsToFollow (maxRedirects);

    {
        const juce::ScopedLock sl (requestLock);

        if (threadShouldExit())
            return;

        activeRequest = &request;
    }

    const juce::ScopeGuard forgetRequest { [this]
    {
        const juce::ScopedLock sl (requestLock);
        activeRequest = nullptr;
    } };

    if (! request.connect (nullptr) || request.getStatusCode() != 200 || threadShouldExit())
        return;

    juce::MemoryOutputStream body;
    char chunk[readChunkBytes];

    while (body.getDataSize() < (size_t) maxDocumentLength && ! threadShouldExit())
    {
        const auto wanted = juce::jmin (readChunkBytes, maxDocumentLength - (int) body.getDataSize());
        const auto got = request.read (chunk, wanted);

        if (got <= 0)
            break;

        body.write (chunk, (size_t) got);
    }

    if (threadShouldExit())
        return;

    const auto* bytes = static_cast<const char*> (body.getData());
    const auto size = body.getDataSize();

    // A zero byte would cut the text short and let a truncated document through; malformed
    // bytes would reach JUCE's text functions.
    if (size == 0 || ! isValidUtf8 (bytes, size))
        return;

    const auto offer = parseUpdateResponse (juce::String::fromUTF8 (bytes, (int) size), productMember, config);

    if (offer.version.isEmpty() || offer.url.isEmpty())
        return;

    settings.setValue (config.versionKey, offer.version);
    settings.setValue (config.urlKey, offer.url);
    settings.save();

    publishUpdate (offer.version, offer.url);
}

void Kq10::publishUpdate (const juce::String& version, const juce::String& url)
{
    const bool offered = version.isNotEmpty() && url.isNotEmpty() && compareVersions (version, ownVersion) > 0;
    const auto newVersion = offered ? version : juce::String();
    const auto newUrl = offered ? url : juce::String();

    {
        const juce::ScopedLock sl (lock);

        if (newVersion == latestVersion && newUrl == downloadUrl)
            return;

        latestVersion = newVersion;
        downloadUrl = newUrl;
    }

    changeCounter.fetch_add (1, std::memory_order_acq_rel);
}

UpdateInfo Kq10::getUpdateInfo() const
{
    UpdateInfo info;

    // The counter before the pair: a reader may see a newer pair than its count, and then
    // reads the same pair again, but never keeps an older pair under a newer count.
    info.changeCounter = getChangeCounter();

    const juce::ScopedLock sl (lock);
    info.version = latestVersion;
    info.url = downloadUrl;
    return info;
}
} // namespace kestrune

std::shared_ptr<kestrune::Kq10> getSharedUpdateChecker()
{
    struct Holder
    {
        juce::SpinLock lock;
        std::weak_ptr<kestrune::Kq10> checker;
    };

    static Holder holder;

    // Held while looking up or creating, so that processors made at the same time share one.
    const juce::SpinLock::ScopedLockType sl (holder.lock);

    if (auto live = holder.checker.lock())
        return live;

    auto created = std::make_unique<kestrune::Kq10>();
    created->startThread (juce::Thread::Priority::low);

    // Should making the shared reference fail, the unique pointer still deletes (and stops) it.
    std::shared_ptr<kestrune::Kq10> shared (std::move (created));
    holder.checker = shared;
    return shared;
}

UpdateInfo parseUpdateResponse (const juce::String& text, const juce::String& memberName)
{
    return parseUpdateResponse (text, memberName, buildUpdateConfig());
}

UpdateInfo parseUpdateResponse (const juce::String& text, const juce::String& memberName, const UpdateConfig& config)
{
    // Empty names cannot be looked up (and would not come from a valid configuration).
    if (text.length() > maxDocumentLength || memberName.isEmpty()
        || config.versionMember.isEmpty() || config.urlMember.isEmpty())
        return {};

    juce::var document;

    if (! isJsonNestingWithin (text) || juce::JSON::parse (text, document).failed() || ! document.isObject())
        return {};

    const auto member = document.getProperty (juce::Identifier (memberName), {});

    if (! member.isObject())
        return {};

    const auto version = member.getProperty (juce::Identifier (config.versionMember), {}).toString().trim();
    const auto url = member.getProperty (juce::Identifier (config.urlMember), {}).toString().trim();

    if (version.isEmpty() || version.length() > maxVersionLength || ! version.containsOnly ("0123456789."))
        return {};

    if (! isValidUpdateUrl (url, config.downloadPrefix))
        return {};

    UpdateInfo offer;
    offer.version = version;
    offer.url = url;
    return offer;
}

int compareVersions (const juce::String& a, const juce::String& b)
{
    juce::StringArray partsA, partsB;
    partsA.addTokens (a.trim(), ".", "");
    partsB.addTokens (b.trim(), ".", "");

    const auto count = juce::jmax (partsA.size(), partsB.size());

    for (int i = 0; i < count; ++i)
    {
        // Out-of-range indices give empty parts, which count as 0.
        const auto x = versionPartDigits (partsA[i]);
        const auto y = versionPartDigits (partsB[i]);

        if (x != y)
            return (x.length() < y.length() || (x.length() == y.length() && x < y)) ? -1 : 1;
    }

    return 0;
}

bool isValidUpdateUrl (const juce::String& url)
{
    return isValidUpdateUrl (url, buildUpdateConfig().downloadPrefix);
}

bool isValidUpdateUrl (const juce::String& url, const juce::String& downloadPrefix)
{
    return isValidDownloadPrefix (downloadPrefix)
        && url.startsWith (downloadPrefix)
        && url.length() < maxUrlLength
        && hasOnlyUrlCharacters (url);
}

bool isValidDownloadPrefix (const juce::String& prefix)
{
    const juce::String scheme ("https://");

    if (! prefix.startsWith (scheme) || ! prefix.endsWithChar ('/') || prefix.length() >= maxUrlLength
        || ! hasOnlyUrlCharacters (prefix) || prefix.containsAnyOf ("?#"))
        return false;

    // The host ends at the first "/", so no other host can begin with the prefix.
    const auto host = prefix.substring (scheme.length()).upToFirstOccurrenceOf ("/", false, false);

    return host.isNotEmpty()
        && juce::CharacterFunctions::isLetterOrDigit (host[0])
        && host.containsOnly ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-:");
}
