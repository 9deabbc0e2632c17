/*
 * Checks the update logic at two levels: first the free functions that compare versions, validate
 * addresses and parse the service's answer, plus publishing on a checker whose thread never
 * starts, then the checker's real thread. The thread tests write a settings file, let a checker
 * run against a local HTTP server, and compare what was published, requested and stored. The
 * configuration comes from one helper with a fixed clock, so results do not depend on the time of
 * the run. The environment must point to a temporary home folder before any settings file is
 * opened, and servers and log captures must outlive the checker that uses them.
 */
#include "processor/SettingsFile.h"
#include "processor/UpdateChecker.h"

#include <juce_core/juce_core.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#if ! JUCE_WINDOWS
 #include <arpa/inet.h>
 #include <fcntl.h>
 #include <netinet/in.h>
 #include <poll.h>
 #include <sys/socket.h>
 #include <unistd.h>
#endif

namespace
{
// Ends in "/" because the validity rules tested below refuse a prefix without it. The addresses
// built from it are handled as text here and are not fetched.
const char* const testPrefix = "https://downloads.test.example/vorn/";
// A fixed clock makes the one-day limit exact: a check stored at 1900000000 - 86399 is still
// fresh, one stored at 1900000000 - 86400 is due.
constexpr juce::int64 fixedNow = 1900000000;
constexpr int threadBoundMs = 10000;  // any single pass of the checker ends long before this
constexpr int wellInsideStopMs = 3000; // below the destructor's 4 s stop time-out, so no forced kill

// Distinct from the build's names, so the tests show that the configured ones are used.
UpdateConfig testConfig (const juce::String& serviceUrl)
{
    UpdateConfig config;
    // An empty address stands for "no service configured": the checker then publishes the stored
    // result, sends nothing and records no check time.
    config.serviceUrl = serviceUrl;
    // Two headers joined by one line break and with none at the end. The request test looks for
    // each header with a line break on both sides, so a wrong join shows up there.
    config.requestHeaders = "X-Vorn-Test: loopback\r\nAccept: application/json";
    config.versionMember = "release";
    config.urlMember = "download";
    config.downloadPrefix = testPrefix;
    config.versionKey = "storedRelease";
    config.urlKey = "storedDownload";
    config.checkTimeKey = "checkedAt";
    config.initialWaitMs = 20;
    // Replaces the clock that is compared with the stored check time and written after an attempt,
    // which lets the tests expect the exact value.
    config.secondsNow = [] { return fixedNow; };
    return config;
}

// Puts an "Other" member with release 9.9 ahead of "Vorn", so a reader that takes the first
// "release" it meets gives a wrong version. Both texts go in unescaped, so a quote or backslash in
// an argument would change the JSON.
std::string document (const juce::String& version, const juce::String& url)
{
    return R"({"Other": {"release": "9.9"}, "Vorn": {"release": ")" + version.toStdString() + R"(", "download": ")"
         + url.toStdString() + R"("}})";
}

juce::String testUrl (const char* file) { return juce::String (testPrefix) + file; }

// Changes the whole process, not one thread. The callers run in the suite's set-up and tear-down,
// when no checker or server thread of these tests is alive to read the environment.
void setEnvironment (const char* name, const juce::String& value)
{
   #if JUCE_WINDOWS
    _putenv_s (name, value.toRawUTF8());
   #else
    // The last argument makes setenv replace an existing value; with 0 the user's own HOME would
    // stay in force.
    setenv (name, value.toRawUTF8(), 1);
   #endif
}

// An HTTP server on 127.0.0.1 at a port the system picks, one connection at a time.
class LoopbackServer final : private juce::Thread
{
public:
    enum class Pace
    {
        answer,     // status line, headers and the whole body
        silent,     // reads the request and never answers
        stallInBody // sends the headers and part of the promised body, then nothing more
    };

    // Port 0 lets the system choose a free port, so parallel test runs do not collide. The thread
    // starts only once the port is bound, so a failed bind leaves isListening() false and the test
    // stops at its assertion.
    LoopbackServer (int statusToSend, std::string bodyToSend, Pace paceToUse = Pace::answer)
        : juce::Thread ("loopback update server"), status (statusToSend), body (std::move (bodyToSend)), pace (paceToUse)
    {
        if (listener.createListener (0, "127.0.0.1"))
            startThread();
    }

    // Has to end the thread before the members go, since run() uses the listener, the lock and the
    // event. The loops look at the exit flag at least about every 20 ms, so the 5 s are a bound
    // and not the usual duration.
    ~LoopbackServer() override { stopThread (5000); }

    bool isListening() const { return isThreadRunning() && listener.getBoundPort() > 0; }

    // Carries a query, which must reach the server in the address.
    juce::String address() const
    {
        return "http://127.0.0.1:" + juce::String (listener.getBoundPort()) + "/vorn/update.json?channel=stable";
    }

    int requestCount() const { return requests.load(); }
    bool waitForRequest (int timeoutMs) const { return requestArrived.wait (timeoutMs); }

    // Returns the text of the first request even if more follow, and an empty string before any
    // has come. The copy is made under the lock because the server thread assigns the string.
    juce::String firstRequest() const
    {
        const juce::ScopedLock sl (requestLock);
        return request;
    }

private:
    void run() override
    {
        while (! threadShouldExit())
        {
            // Accepting a connection blocks until one comes. Waiting in steps of 20 ms first lets
            // the loop notice the exit flag when no client ever connects, as in the cases that
            // expect no request.
            if (listener.waitUntilReady (true, 20) != 1)
                continue;

            // The pointer owns the accepted socket, so leaving this block closes the connection.
            // That is what carries out the "Connection: close" promised in the reply.
            if (std::unique_ptr<juce::StreamingSocket> client { listener.waitForNextConnection() })
                serve (*client);
        }
    }

    // Reads up to the blank line that ends the headers, records the request, then replies as the
    // pace says. A GET has no body, so nothing is read beyond that line.
    void serve (juce::StreamingSocket& client)
    {
        std::string text;
        // Limits how long a client that connects but sends no complete header can occupy the
        // single server thread.
        const auto deadline = juce::Time::getMillisecondCounter() + 3000;

        // Searches all the text gathered so far, not just the newest piece, because the four
        // characters of the blank line can be split between two reads.
        while (text.find ("\r\n\r\n") == std::string::npos && juce::Time::getMillisecondCounter() < deadline
               && ! threadShouldExit())
        {
            if (client.waitUntilReady (true, 20) != 1)
                continue;

            char buffer[1024];
            // With false, read returns what has arrived, up to 1024 bytes. With true it would wait
            // for a full buffer, which a short request never fills.
            const auto got = client.read (buffer, (int) sizeof (buffer), false);

            // Zero means the client closed the connection and a negative value means an error.
            // Such a connection still counts as a request below, so a test that expects none also
            // notices a bare connection.
            if (got <= 0)
                break;

            text.append (buffer, (size_t) got);
        }

        {
            const juce::ScopedLock sl (requestLock);

            // The counter is raised after this block, so it is still 0 for the first request
            // alone. Raising it earlier would leave the recorded text empty.
            if (requests.load() == 0)
                request = juce::String (text);
        }

        // Counted before the signal and before the reply. A test woken by the event, or one whose
        // checker has already finished with the answer, therefore sees the request in the count.
        ++requests;
        requestArrived.signal();

        if (pace != Pace::silent)
        {
            // A stalling reply announces 1000 bytes more than it sends. The client gets the
            // complete, valid document and still has to wait, which shows whether it would use a
            // body that is shorter than announced.
            const auto promised = body.size() + (pace == Pace::stallInBody ? 1000 : 0);
            const auto reply = "HTTP/1.1 " + std::to_string (status) + (status == 200 ? " OK" : " Other")
                             + "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string (promised)
                             + "\r\nConnection: close\r\n\r\n" + body;
            client.write (reply.data(), (int) reply.size());

            // Returning closes the connection after a full answer. The other two paces go on to
            // hold it open, since a closed connection would end the client's wait.
            if (pace == Pace::answer)
                return;
        }

        // Keeps the client's socket alive until the server is destroyed. Meanwhile no second
        // connection is served.
        while (! threadShouldExit())
            wait (20);
    }

    const int status;
    const std::string body;
    const Pace pace;
    juce::StreamingSocket listener;
    std::atomic<int> requests { 0 };
    // The argument true means manual reset: once signalled, the event stays set. A test that
    // begins to wait after the request has come returns at once instead of running into its
    // time-out.
    juce::WaitableEvent requestArrived { true };
    juce::CriticalSection requestLock;
    juce::String request;
};

// Collects what JUCE logs, to see whether a thread had to be killed.
struct LogCapture final : public juce::Logger
{
    // The current logger is one pointer for the whole process, so the earlier one is put back on
    // destruction. Declare a capture before the checker it watches: it is then destroyed later and
    // still receives what stopping the thread logs.
    LogCapture() : previous (juce::Logger::getCurrentLogger()) { juce::Logger::setCurrentLogger (this); }
    ~LogCapture() override { juce::Logger::setCurrentLogger (previous); }

    // Called on whichever thread writes to the log, while the test reads from its own, hence the
    // lock here and in get().
    void logMessage (const juce::String& message) override
    {
        const juce::ScopedLock sl (lock);
        text << message << "\n";
    }

    juce::String get() const
    {
        const juce::ScopedLock sl (lock);
        return text;
    }

    // Not owned, and null if no logger was set before.
    juce::Logger* previous;
    juce::CriticalSection lock;
    juce::String text;
};

#if ! JUCE_WINDOWS
// A port on 127.0.0.1 whose listener's queue is full, so that further connection attempts
// get no answer at all, as from a host behind a firewall that drops them.
class UnansweredPort
{
public:
    // Binds to a port the system picks, listens with the smallest queue and never accepts.
    // getsockname then writes the real port into the address, which the filling attempts need as
    // their target. If any step fails, port stays 0.
    UnansweredPort()
    {
        listener = ::socket (AF_INET, SOCK_STREAM, 0);
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
        address.sin_port = 0;
        socklen_t length = sizeof (address);

        if (listener < 0 || ::bind (listener, (const sockaddr*) &address, sizeof (address)) != 0
            || ::listen (listener, 0) != 0 || ::getsockname (listener, (sockaddr*) &address, &length) != 0)
            return;

        // Nobody accepts these connections, so they keep the queue occupied for as long as their
        // sockets stay open. The destructor closes them.
        for (int i = 0; i < 4; ++i)
            fillers.push_back (startConnecting());

        // The address holds the port in network byte order; ntohs turns it into the number that
        // goes into the URL text.
        port = ntohs (address.sin_port);
    }

    ~UnansweredPort()
    {
        for (const auto socket : fillers)
            ::close (socket);

        if (listener >= 0)
            ::close (listener);
    }

    // Whether one more attempt is still unanswered after a while.
    bool dropsConnections() const
    {
        const auto socket = startConnecting();
        // POLLOUT is reported when a connection attempt is settled, and a refusal also makes poll
        // return. A result of 0 after 300 ms therefore means that there was neither success nor
        // refusal.
        pollfd request { socket, POLLOUT, 0 };
        const bool pending = ::poll (&request, 1, 300) == 0;
        ::close (socket);
        // The port is part of the answer because a set-up that failed leaves nothing to connect
        // to, and a pending poll alone would then prove nothing.
        return port != 0 && pending;
    }

    int port = 0;

private:
    int startConnecting() const
    {
        // The socket is made non-blocking so that connect returns at once. A blocking one would
        // hang the constructor as soon as the queue is full.
        const auto socket = ::socket (AF_INET, SOCK_STREAM, 0);
        ::fcntl (socket, F_SETFL, ::fcntl (socket, F_GETFL) | O_NONBLOCK);
        // The result is ignored because an attempt under way is reported as an error on a
        // non-blocking socket. Whether it got an answer is asked later with poll.
        [[maybe_unused]] const auto result = ::connect (socket, (const sockaddr*) &address, sizeof (address));
        // The caller owns the descriptor and has to close it.
        return socket;
    }

    int listener = -1;
    sockaddr_in address {};
    std::vector<int> fillers;
};
#endif

// Takes the pointer by reference so that the checker's destructor, including its wait for the
// thread, runs between the two clock readings. The caller's pointer is null afterwards.
double millisecondsToDestroy (std::unique_ptr<kestrune::Kq10>& checker)
{
    const auto start = juce::Time::getMillisecondCounterHiRes();
    checker.reset();
    return juce::Time::getMillisecondCounterHiRes() - start;
}
} // namespace

//==============================================================================
TEST (UpdateFunctions, CompareVersionsByNumericParts)
{
    struct Case { const char* a; const char* b; int expected; };

    // The long numbers catch arithmetic that overflows. 18446744073709551617 kept in 64 bits would
    // wrap to 1, which is less than 2, and turn the expected 1 into -1.
    const Case cases[] = {
        { "1.4.10", "1.4.7", 1 },
        { "1.4.7", "1.4.7.0", 0 },
        { "1.5", "1.4.7", 1 },
        { "1.4", "1.4.7", -1 },
        { "10.0", "9.9", 1 },                 // by value, not as text
        { " 2.0 ", "2", 0 },                  // trimmed; a missing part is 0
        { "1.4.07", "1.4.7", 0 },             // leading zeros
        { "1..2", "1.0.2", 0 },               // an empty part is 0
        { "", "0.0", 0 },
        { "1.4.8rc", "1.4.8", 0 },            // leading digits only
        { "1.99999999999999999999", "1.99999999999999999998", 1 }, // longer than 64 bits
        { "1.18446744073709551617", "1.2", 1 },                    // 2^64 + 1 must not wrap
        { "1.9223372036854775808", "1.9223372036854775807", 1 },   // just past the signed limit
    };

    for (const auto& c : cases)
    {
        EXPECT_EQ (c.expected, compareVersions (c.a, c.b)) << c.a << " vs " << c.b;
        // The swapped pair must give the negated result, so each row tests both directions and -1
        // is covered even where the table lists 1.
        EXPECT_EQ (-c.expected, compareVersions (c.b, c.a)) << c.b << " vs " << c.a;
    }
}

TEST (UpdateFunctions, DownloadAddressesNeedThePrefixAndNoUnsafeCharacters)
{
    const juce::String prefix (testPrefix);
    // Pads to a total length that includes the prefix. The prefix has 36 characters, so ofLength
    // (511) adds 475 letters and is the longest address accepted; one letter more is refused.
    const auto ofLength = [&] (int length) { return prefix + juce::String::repeatedString ("a", length - prefix.length()); };

    struct Case { juce::String url; bool expected; const char* what; };

    std::vector<Case> cases = {
        { prefix + "Vorn-1.5.0.zip", true, "plain" },
        { prefix + "1.5/Vorn.zip?from=app", true, "path and query" },
        { ofLength (511), true, "511 characters" },
        { ofLength (512), false, "512 characters" },
        { "https://downloads.test.example/other/Vorn.zip", false, "other path" },
        { "https://downloads.test.example.attacker.example/vorn/x", false, "other host" },
        { "http://downloads.test.example/vorn/Vorn.zip", false, "not https" },
        { "HTTPS://DOWNLOADS.TEST.EXAMPLE/vorn/Vorn.zip", false, "prefix differs in case" },
        { "javascript:alert(1)//" + prefix, false, "prefix not at the start" },
        { {}, false, "empty" },
    };

    // Each entry lands in the middle of the file name, so what follows matters for "%": the lone
    // one becomes "%1.5", and "." is not a hex digit. fromUTF8 is needed because one entry is a
    // non-ASCII character of two bytes.
    for (const auto* forbidden : { " ", "\t", "\r", "\n", "\"", "'", "<", ">", "\\", "$", "`", ";", "|", "&", "(", ")", "*", "!",
                                   "{", "}", "^", "\x7f", "%", "%4g", "%zz", "\xc3\xa9" })
        cases.push_back ({ prefix + "Vorn" + juce::String::fromUTF8 (forbidden) + "1.5.zip", false, "forbidden character" });
    // A percent sign passes when two hex digits follow, in either case of letter, as "%20" and
    // "%aF" show.
    for (const auto* allowed : { "-", ".", "_", "~", ":", "/", "?", "#", "[", "]", "@", "+", ",", "=", "%20", "%aF" })
        cases.push_back ({ prefix + "Vorn" + allowed + "1.5.zip", true, "allowed character" });
    cases.push_back ({ prefix + "v$(touch pwned)", false, "a command substitution" });
    cases.push_back ({ prefix + "v`touch pwned`", false, "a command in backticks" });

    for (const auto& c : cases)
        EXPECT_EQ (c.expected, isValidUpdateUrl (c.url, prefix)) << c.what << ": " << c.url;
}

TEST (UpdateFunctions, AMalformedPrefixAcceptsNoAddressAtAll)
{
    const char* const prefixes[] = {
        "https://downloads.test.example",       // no "/" after the host: "...example.attacker" would match
        "https://downloads.test.example/vorn",  // does not end in "/"
        "http://downloads.test.example/vorn/",
        "https:///vorn/",
        "https://user@downloads.test.example/",
        "https://downloads.test.example/a b/",
        "https://downloads.test.example/?x=/",
        "",
    };

    for (const auto* prefix : prefixes)
    {
        EXPECT_FALSE (isValidDownloadPrefix (prefix)) << prefix;
        // The address is built from the prefix and so does start with it. A plain comparison of
        // beginnings would accept it, so the refusal has to come from the check of the prefix
        // itself.
        EXPECT_FALSE (isValidUpdateUrl (juce::String (prefix) + "Vorn.zip", prefix)) << prefix;
        // Continues the text directly after the prefix. For the first entry this lengthens the
        // host name into that of a different host, although the address still begins with the
        // prefix.
        EXPECT_FALSE (isValidUpdateUrl (juce::String (prefix) + ".attacker.example/Vorn.zip", prefix)) << prefix;
    }

    EXPECT_TRUE (isValidDownloadPrefix ("https://downloads.test.example/"));
    EXPECT_TRUE (isValidDownloadPrefix ("https://downloads.test.example:8443/a/b/"));
}

TEST (UpdateFunctions, ParseAcceptsOnlyANumericVersionWithAValidAddress)
{
    const auto config = testConfig ({});
    const auto good = testUrl ("Vorn-1.5.0.zip");
    const auto goodText = good.toStdString();
    // Trailing spaces leave the JSON valid, so only the length separates the 65536 characters that
    // are accepted from the 65537 that are not. The text must not be longer than the target, since
    // the unsigned subtraction would wrap.
    const auto padTo = [] (std::string text, size_t length) { return text + std::string (length - text.size(), ' '); };

    struct Case { std::string text; const char* version; const char* what; };

    // An empty expected version means that the answer is refused. The nested inputs stay within
    // the 65536 characters allowed, one at exactly that length and the other at 65000 brackets
    // plus a short start, so the length limit cannot be what stops them before the parser
    // recurses.
    const Case cases[] = {
        { document ("1.5.0", good), "1.5.0", "plain" },
        { document ("1.4.7", good), "1.4.7", "not newer: parsing does not judge that" },
        { R"({"Vorn": {"release": "  2.0 ", "download": "  )" + goodText + R"( "}})", "2.0", "trimmed" },
        { R"({"Vorn": {"release": 2.5, "download": ")" + goodText + R"("}})", "2.5", "a number is taken as text" },
        { document (std::string (32, '1'), good), "11111111111111111111111111111111", "32 characters" },
        { padTo (document ("1.5.0", good), 65536), "1.5.0", "65536 characters" },
        { document (std::string (33, '1'), good), "", "33 characters" },
        { document ("1.5.0a", good), "", "letter" },
        { document ("1.5-2", good), "", "hyphen" },
        { document ("v1.5", good), "", "leading letter" },
        { document ("", good), "", "empty version" },
        { document ("   ", good), "", "blank version" },
        { document ("1.5.0", "https://elsewhere.example/vorn/x.zip"), "", "address outside the prefix" },
        { document ("1.5.0", testUrl ("a b.zip")), "", "address with a space" },
        { R"({"Vorn": {"download": ")" + goodText + R"("}})", "", "no version" },
        { R"({"Vorn": {"release": "1.5.0"}})", "", "no address" },
        { R"({"Vorn": {"version": "1.5.0", "url": ")" + goodText + R"("}})", "", "other member names" },
        { R"({"Other": {"release": "1.5.0", "download": ")" + goodText + R"("}})", "", "no Vorn member" },
        { R"({"Vorn": "1.5.0"})", "", "Vorn is not an object" },
        { R"({"Vorn": [ "1.5.0" ]})", "", "Vorn is an array" },
        { "[" + document ("1.5.0", good) + "]", "", "not an object" },
        { R"("1.5.0")", "", "a string" },
        { "<html>1.5.0</html>", "", "not JSON" },
        { document ("1.5.0", good).substr (0, 30), "", "cut short" },
        { "", "", "empty" },
        { padTo (document ("1.5.0", good), 65537), "", "65537 characters" },
        // Nesting that would overflow the stack of the recursive parser.
        { std::string (65536, '['), "", "nested arrays" },
        { R"({"Vorn": {"release": "1.5.0", "download": ")" + goodText + R"(", "x": )" + std::string (65000, '['), "", "nested inside" },
    };

    for (const auto& c : cases)
    {
        const auto result = parseUpdateResponse (juce::String::fromUTF8 (c.text.data(), (int) c.text.size()), "Vorn", config);
        EXPECT_EQ (juce::String (c.version), result.version) << c.what;
        // A refused answer must leave the address empty as well, even if the address alone was
        // valid. An accepted one must give it trimmed, as the padded row shows.
        EXPECT_EQ (*c.version == 0 ? juce::String() : juce::String (good), result.url) << c.what;
    }
}

TEST (UpdateFunctions, PublishingCountsOnlyChangesOfTheOfferedPair)
{
    // The thread is never started, so publishUpdate is the only source of changes and the counters
    // are exact.
    kestrune::Kq10 checker (testConfig ({}));
    const auto first = testUrl ("1.4.8.zip");
    const auto second = testUrl ("1.4.8-mirror.zip");

    struct Step { const char* version; juce::String url; const char* expectedVersion; juce::String expectedUrl; int expectedCounter; };

    // The steps share one checker and build on each other, so their order matters. Withdrawing the
    // 1.4.8 offer raises the counter from 2 to 3, two more steps without an offer leave it at 3,
    // 2.0 makes it 4, and withdrawing that makes it 5.
    const Step steps[] = {
        { "1.4.7", first, "", {}, 0 },                // the program's own version offers nothing
        { "1.4.8", first, "1.4.8", first, 1 },
        { "1.4.8", first, "1.4.8", first, 1 },        // the same pair again
        { "1.4.8", second, "1.4.8", second, 2 },      // a new address is a change
        { "1.5", {}, "", {}, 3 },                     // a version without an address offers nothing
        { "", {}, "", {}, 3 },
        { "1.4.6", first, "", {}, 3 },
        { "2.0", first, "2.0", first, 4 },
        { "1.4.7.0", first, "", {}, 5 },              // equal to the program's own
    };

    for (const auto& step : steps)
    {
        checker.publishUpdate (step.version, step.url);
        const auto info = checker.getUpdateInfo();
        EXPECT_EQ (juce::String (step.expectedVersion), info.version) << step.version;
        EXPECT_EQ (step.expectedUrl, info.url) << step.version;
        EXPECT_EQ (step.expectedCounter, info.changeCounter) << step.version;
        EXPECT_EQ (step.expectedCounter, checker.getChangeCounter()) << step.version;
    }
}

//==============================================================================
// The real thread, against a server on the loopback interface, with its settings file in a
// temporary home folder.
class UpdateCheckThread : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        for (const auto* name : { "HOME", "XDG_CONFIG_HOME", "APPDATA", "no_proxy", "NO_PROXY" })
        {
            // getenv returns null for an unset variable, which is kept apart from an empty one so
            // that it can be unset again later. The value is copied at once because changing the
            // environment may invalidate the pointer.
            const auto* value = std::getenv (name);
            savedEnvironment().push_back ({ name, value != nullptr, value != nullptr ? juce::String (value) : juce::String() });
        }

        // The random part gives each run its own folder, so runs at the same time do not share a
        // settings file. The temporary folder is looked up before the variables below change.
        home() = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("vorn-update-home-" + juce::Uuid().toString());
        home().createDirectory();

        setEnvironment ("HOME", home().getFullPathName());
        // Where this variable is set it takes the place of .config under the home folder, so
        // changing HOME alone could still lead to the user's own settings.
        setEnvironment ("XDG_CONFIG_HOME", home().getChildFile (".config").getFullPathName());
        setEnvironment ("APPDATA", home().getChildFile ("AppData").getFullPathName());
        // Nothing may go through a proxy: the only server is on this machine.
        setEnvironment ("no_proxy", "*");
        setEnvironment ("NO_PROXY", "*");
    }

    static void TearDownTestSuite()
    {
        for (const auto& saved : savedEnvironment())
        {
            if (saved.present)
                setEnvironment (saved.name, saved.value);
            else
               #if JUCE_WINDOWS
                _putenv_s (saved.name, "");
               #else
                unsetenv (saved.name);
               #endif
        }

        // The list outlives the suite. Without clearing it, a repeated run in the same process
        // would append a second set of entries to the old ones.
        savedEnvironment().clear();
        home().deleteRecursively();
    }

    void SetUp() override
    {
        // The checker must never see the user's own file.
        ASSERT_TRUE (settingsFolder().isAChildOf (home())) << settingsFolder().getFullPathName();
        // Every test starts without a stored result or check time, so none depends on what an
        // earlier one left behind.
        settingsFile().deleteFile();
    }

    static juce::File settingsFile() { return settingsFolder().getChildFile ("Update.settings"); }

    static void store (const UpdateConfig& config, const juce::String& version, const juce::String& url, const juce::String& time)
    {
        // An empty argument leaves its key out of the file instead of storing empty text, which is
        // how the cases express "nothing recorded".
        auto settings = openSettingsFile ("Update");

        if (version.isNotEmpty())
            settings->setValue (config.versionKey, version);
        if (url.isNotEmpty())
            settings->setValue (config.urlKey, url);
        if (time.isNotEmpty())
            settings->setValue (config.checkTimeKey, time);

        // Saved explicitly so that the values are on disk before the checker opens the file for
        // itself.
        ASSERT_TRUE (settings->save());
    }

    // Runs one pass of a checker to its end.
    static UpdateInfo runChecker (const UpdateConfig& config)
    {
        kestrune::Kq10 checker (config);
        checker.startThread (juce::Thread::Priority::low);
        // EXPECT is used because ASSERT needs a function that returns void. If the wait runs out,
        // the test is marked as failed and the checker's destructor still has to stop the thread.
        EXPECT_TRUE (checker.waitForThreadToExit (threadBoundMs));
        return checker.getUpdateInfo();
    }

    struct SavedVariable { const char* name; bool present; juce::String value; };
    // Static objects inside functions are built on first use, so they do not depend on the order
    // in which global objects are initialised.
    static std::vector<SavedVariable>& savedEnvironment() { static std::vector<SavedVariable> saved; return saved; }
    static juce::File& home() { static juce::File folder; return folder; }
};

TEST_F (UpdateCheckThread, AsksAtMostOnceADayAndKeepsTheStoredResultOnFailure)
{
    enum class Service { answers, notConfigured, refuses };

    const auto stored = testUrl ("1.6.0.zip");
    const auto offered = testUrl ("1.7.0.zip");
    const auto now = juce::String (fixedNow);

    struct Case
    {
        const char* what;
        Service service;
        const char* storedVersion;
        juce::String storedUrl;
        juce::String storedTime;
        int status;
        std::string body;
        bool expectRequest;
        const char* expectedVersion;  // published
        // Counts both publications of a pass. With 1.6.0 stored and 1.7.0 offered, the stored pair
        // makes it 1 and the answer makes it 2; a failed request leaves it at 1.
        int expectedCounter;
        const char* expectedStoredVersion;
        // A failed attempt also records the current time, so a broken service is not asked again
        // until a day has passed. A fresh result keeps its old time, and without a service none is
        // written.
        juce::String expectedStoredTime;
    };

    const auto good = document ("1.7.0", offered);

    // A check time in the future counts as due. If it counted as fresh, a clock that was once set
    // too far ahead would hold back checks until that time came.
    const Case cases[] = {
        { "no check recorded", Service::answers, "", {}, {}, 200, good, true, "1.7.0", 1, "1.7.0", now },
        { "checked a second less than a day ago", Service::answers, "1.6.0", stored, juce::String (fixedNow - 86399), 200, good,
          false, "1.6.0", 1, "1.6.0", juce::String (fixedNow - 86399) },
        { "checked exactly a day ago", Service::answers, "1.6.0", stored, juce::String (fixedNow - 86400), 200, good,
          true, "1.7.0", 2, "1.7.0", now },
        { "check time in the future", Service::answers, "1.6.0", stored, juce::String (fixedNow + 3600), 200, good,
          true, "1.7.0", 2, "1.7.0", now },
        { "check time not a number", Service::answers, "", {}, "yesterday", 200, good, true, "1.7.0", 1, "1.7.0", now },
        { "fresh, stored version not newer", Service::answers, "1.4.7", stored, juce::String (fixedNow - 10), 200, good,
          false, "", 0, "1.4.7", juce::String (fixedNow - 10) },
        { "service offers the program's own version", Service::answers, "1.6.0", stored, {}, 200,
          document ("1.4.7", offered), true, "", 2, "1.4.7", now },
        { "version with a suffix", Service::answers, "1.6.0", stored, {}, 200, document ("1.7.0-beta", offered),
          true, "1.6.0", 1, "1.6.0", now },
        { "not JSON", Service::answers, "1.6.0", stored, {}, 200, "<html>1.7.0</html>", true, "1.6.0", 1, "1.6.0", now },
        { "address outside the prefix", Service::answers, "1.6.0", stored, {}, 200,
          document ("1.7.0", "https://elsewhere.example/vorn/1.7.0.zip"), true, "1.6.0", 1, "1.6.0", now },
        { "status 404 with a valid document", Service::answers, "1.6.0", stored, {}, 404, good, true, "1.6.0", 1, "1.6.0", now },
        { "empty body", Service::answers, "1.6.0", stored, {}, 200, "", true, "1.6.0", 1, "1.6.0", now },
        { "port refuses connections", Service::refuses, "1.6.0", stored, {}, 200, good, false, "1.6.0", 1, "1.6.0", now },
        { "no service configured", Service::notConfigured, "1.6.0", stored, {}, 200, good, false, "1.6.0", 1, "1.6.0", {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        settingsFile().deleteFile();

        // Started for each case, even where the checker gets another address or none, so that its
        // count of 0 can be verified.
        LoopbackServer server (c.status, c.body);
        ASSERT_TRUE (server.isListening());

        juce::String address;

        if (c.service == Service::answers)
        {
            address = server.address();
        }
        else if (c.service == Service::refuses)
        {
            // A port that was just free on this machine: nothing listens there.
            juce::StreamingSocket probe;
            // The probe is destroyed at the end of this block, before the checker runs, which
            // frees the port. It cannot be the server's port, as that one is still bound.
            ASSERT_TRUE (probe.createListener (0, "127.0.0.1"));
            address = "http://127.0.0.1:" + juce::String (probe.getBoundPort()) + "/vorn/update.json";
        }

        const auto config = testConfig (address);
        store (config, c.storedVersion, c.storedUrl, c.storedTime);

        const auto info = runChecker (config);

        // Exactly one request is expected where a check is due, so a retry after a bad answer
        // would fail here too.
        EXPECT_EQ (c.expectRequest ? 1 : 0, server.requestCount());
        EXPECT_EQ (juce::String (c.expectedVersion), info.version);
        EXPECT_EQ (juce::String (c.expectedVersion).isEmpty(), info.url.isEmpty());
        EXPECT_EQ (c.expectedCounter, info.changeCounter);

        // Opened anew after the checker is gone, so these values are the ones it left on disk and
        // not the ones it held in memory.
        auto settings = openSettingsFile ("Update");
        EXPECT_EQ (juce::String (c.expectedStoredVersion), settings->getValue (config.versionKey));
        EXPECT_EQ (c.expectedStoredTime, settings->getValue (config.checkTimeKey));
    }
}

TEST_F (UpdateCheckThread, SendsAGetWithTheConfiguredHeadersAndStoresTheAnswer)
{
    const auto offered = testUrl ("1.7.0.zip");
    LoopbackServer server (200, document ("1.7.0", offered));
    ASSERT_TRUE (server.isListening());

    const auto config = testConfig (server.address());
    const auto info = runChecker (config);

    const auto request = server.firstRequest();
    // Compares the whole request line, so the method, the path and the query from the configured
    // address must all arrive unchanged.
    EXPECT_TRUE (request.startsWith ("GET /vorn/update.json?channel=stable HTTP/1.1\r\n")) << request;
    EXPECT_TRUE (request.contains ("\r\nX-Vorn-Test: loopback\r\n")) << request;
    EXPECT_TRUE (request.contains ("\r\nAccept: application/json\r\n")) << request;

    EXPECT_EQ (juce::String ("1.7.0"), info.version);
    EXPECT_EQ (offered, info.url);

    auto settings = openSettingsFile ("Update");
    EXPECT_EQ (offered, settings->getValue (config.urlKey));
}

TEST_F (UpdateCheckThread, ABlockedRequestDoesNotHoldUpDestruction)
{
    const LoopbackServer::Pace paces[] = { LoopbackServer::Pace::silent, LoopbackServer::Pace::stallInBody };

    for (const auto pace : paces)
    {
        SCOPED_TRACE (pace == LoopbackServer::Pace::silent ? "no answer" : "body stalls");
        settingsFile().deleteFile();

        // Declared before the checker and so destroyed after it. The connection stays open while
        // the checker stops, and the stop cannot succeed merely because the server hung up.
        LoopbackServer server (200, document ("1.7.0", testUrl ("1.7.0.zip")), pace);
        ASSERT_TRUE (server.isListening());

        LogCapture log;
        const auto config = testConfig (server.address());
        auto checker = std::make_unique<kestrune::Kq10> (config);
        checker->startThread (juce::Thread::Priority::low);
        // Makes sure that the request has reached the server. Otherwise the checker might still be
        // in its initial wait, and stopping it would not test a blocked request.
        ASSERT_TRUE (server.waitForRequest (threadBoundMs));

        // Long enough for the answer's headers to arrive, so that the checker is reading.
        juce::Thread::sleep (300);
        EXPECT_LT (millisecondsToDestroy (checker), wellInsideStopMs);
        // JUCE logs a message about killing the thread when it has to end one by force. Its
        // absence shows that the thread left on its own.
        EXPECT_FALSE (log.get().containsIgnoreCase ("kill")) << log.get();

        auto settings = openSettingsFile ("Update");
        // In the stalling case the complete document had already arrived, yet an answer that is
        // shorter than announced must not be stored.
        EXPECT_EQ (juce::String(), settings->getValue (config.versionKey));
    }
}

TEST_F (UpdateCheckThread, AnUnansweredConnectionEndsBeforeTheStopTimeOut)
{
   #if JUCE_WINDOWS
    GTEST_SKIP() << "needs a listener with a full queue";
   #else
    const UnansweredPort unanswered;
    // How many connections a full queue still takes depends on the system, so the behaviour is
    // measured first and the test is skipped where connections are answered.
    if (! unanswered.dropsConnections())
        GTEST_SKIP() << "this system answers connections beyond a full queue";

    LogCapture log;
    auto checker = std::make_unique<kestrune::Kq10> (
        testConfig ("http://127.0.0.1:" + juce::String (unanswered.port) + "/vorn/update.json"));
    checker->startThread (juce::Thread::Priority::low);
    juce::Thread::sleep (1000); // past the connect's first moments, when it still wakes often

    // A connect cannot be cancelled: only its own time-out ends it, and that must come
    // before the 4 s after which stopping the thread kills it.
    EXPECT_LT (millisecondsToDestroy (checker), 4000.0);
    EXPECT_FALSE (log.get().containsIgnoreCase ("kill")) << log.get();
   #endif
}

TEST_F (UpdateCheckThread, StoppingDuringTheInitialWaitAsksAndWritesNothing)
{
    LoopbackServer server (200, document ("1.7.0", testUrl ("1.7.0.zip")));
    ASSERT_TRUE (server.isListening());

    auto config = testConfig (server.address());
    // A default configuration supplies the value, so the test follows it if it changes. The wait
    // has to be longer than the 100 ms slept below, or a request could go out.
    config.initialWaitMs = UpdateConfig().initialWaitMs; // the product's own wait

    auto checker = std::make_unique<kestrune::Kq10> (config);
    checker->startThread (juce::Thread::Priority::low);
    juce::Thread::sleep (100);

    EXPECT_LT (millisecondsToDestroy (checker), wellInsideStopMs);
    EXPECT_EQ (0, server.requestCount());
    // No file at all means that not even a check time was recorded, so the next start is still
    // free to ask.
    EXPECT_FALSE (settingsFile().exists());
}

TEST_F (UpdateCheckThread, SharedCheckerIsOnePerProcessWhileHeld)
{
    // It runs with the build's service; only a service on this machine may ever be asked.
    const auto service = buildUpdateConfig().serviceUrl;
    if (service.isNotEmpty() && ! service.startsWith ("http://127.0.0.1:"))
        GTEST_SKIP() << "the build configures a service that is not on the loopback interface";

    // One slot per thread, with the size fixed before the threads start, so each writes its own
    // element and no lock is needed. The calls overlap to show that simultaneous first callers get
    // the same checker.
    std::vector<std::shared_ptr<kestrune::Kq10>> held (8);
    {
        std::vector<std::thread> callers;
        for (auto& slot : held)
            callers.emplace_back ([&slot] { slot = getSharedUpdateChecker(); });
        for (auto& caller : callers)
            caller.join();
    }

    for (const auto& checker : held)
        EXPECT_EQ (held.front(), checker);

    // A weak reference does not keep the checker alive, so it can show when the last owner has let
    // go.
    const std::weak_ptr<kestrune::Kq10> first = held.front();
    EXPECT_TRUE (held.front()->isThreadRunning());
    EXPECT_EQ (juce::String ("Kestrune update"), held.front()->getThreadName());

    // Drops seven of the eight references; the checker must survive on the one that remains.
    held.resize (1);
    EXPECT_FALSE (first.expired());
    held.clear(); // the last reference stops the thread within its initial wait
    EXPECT_TRUE (first.expired());

    // After the first checker has ended, a new call must create another and start its thread, and
    // further calls return that one for as long as it is held.
    const auto next = getSharedUpdateChecker();
    EXPECT_TRUE (next->isThreadRunning());
    EXPECT_EQ (next, getSharedUpdateChecker());
}
