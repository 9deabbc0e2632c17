/*
 * Starts jackd as a child process and waits until a probe client can connect, and provides a
 * client that records the peak of one port. Both connect by server name through openClient, so a
 * listener needs a server that is already running. Failures are not thrown: they show as running()
 * or connected() being false.
 */
#include "tests/standalone/JackServer.h"

#include <jack/jack.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <thread>

namespace
{
// JackServerName makes the library read the last argument; JackNoStartServer makes a missing
// server a null result instead of starting one. The caller closes the client.
jack_client_t* openClient (const std::string& server, const char* name)
{
    jack_status_t status {};
    return jack_client_open (name, (jack_options_t) (JackNoStartServer | JackServerName), &status, server.c_str());
}

// JACK returns a null-terminated array, or null when nothing matches. The strings are copied
// first, since the array must be given back with jack_free.
std::vector<std::string> takeNames (const char** names)
{
    std::vector<std::string> result;
    for (auto** n = names; n != nullptr && *n != nullptr; ++n)
        result.emplace_back (*n);
    if (names != nullptr)
        jack_free (names);
    return result;
}
} // namespace

JackServer::JackServer()
{
    static std::atomic<int> counter { 0 };
    // Process id and counter together keep names apart, between processes and within one.
    serverName = "vorn-test-" + std::to_string (getpid()) + "-" + std::to_string (counter++);

    pid = fork();
    if (pid == 0)
    {
        // The server goes with the test, however the test ends; it says nothing on the test's output.
        prctl (PR_SET_PDEATHSIG, SIGTERM);
        setenv ("JACK_NO_AUDIO_RESERVATION", "1", 1);
        const auto quiet = open ("/dev/null", O_WRONLY);
        dup2 (quiet, 1);
        dup2 (quiet, 2);
        execlp ("jackd", "jackd", "--no-realtime", "-n", serverName.c_str(), "-d", "dummy", "-r", "48000", "-p", "256",
                static_cast<char*> (nullptr));
        // Reached only if jackd could not be started; _exit skips the exit handlers copied from
        // the test process.
        _exit (127);
    }
    if (pid <= 0)
        return;

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (20);
    // A result of 0 from waitpid means the child still runs, so a jackd that ends early stops the
    // wait before the 20 seconds are up.
    while (! ready && std::chrono::steady_clock::now() < deadline && waitpid (pid, nullptr, WNOHANG) == 0)
    {
        if (auto* probe = openClient (serverName, "vorn-test-probe"))
        {
            jack_client_close (probe);
            ready = true;
        }
        else
        {
            std::this_thread::sleep_for (std::chrono::milliseconds (100));
        }
    }
}

JackServer::~JackServer()
{
    stop();
}

void JackServer::stop()
{
    // Makes a second call harmless, and keeps kill from getting -1, which would signal every
    // process it may.
    if (pid <= 0)
        return;
    kill (pid, SIGTERM);
    waitpid (pid, nullptr, 0);
    pid = -1;
    ready = false;
}

JackListener::JackListener (const JackServer& server, const std::string& source)
{
    client = openClient (server.name(), "vorn-test-listener");
    if (client == nullptr)
        return;
    input = jack_port_register (client, "in", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    // The callback has to be set before activation, and ports can be connected only after it.
    jack_set_process_callback (client, process, this);
    if (input != nullptr && jack_activate (client) == 0)
        isConnected = jack_connect (client, source.c_str(), jack_port_name (input)) == 0;
}

JackListener::~JackListener()
{
    if (client != nullptr)
        jack_client_close (client);
}

std::vector<std::string> JackListener::ports (const std::string& pattern) const
{
    return client != nullptr ? takeNames (jack_get_ports (client, pattern.c_str(), nullptr, 0)) : std::vector<std::string>();
}

std::vector<std::string> JackListener::connections (const std::string& port) const
{
    auto* p = client != nullptr ? jack_port_by_name (client, port.c_str()) : nullptr;
    // Unlike jack_port_get_connections, this call also works for ports of other clients.
    return p != nullptr ? takeNames (jack_port_get_all_connections (client, p)) : std::vector<std::string>();
}

// Runs on JACK's thread, hence the atomic. As the only writer it can load and store separately.
// The peak never falls: after 0.2, samples of -0.5 and 0.3 make it 0.5.
int JackListener::process (unsigned int frames, void* self)
{
    auto& listener = *static_cast<JackListener*> (self);
    const auto* samples = static_cast<const float*> (jack_port_get_buffer (listener.input, frames));
    auto loudest = listener.loudest.load();
    for (unsigned int i = 0; i < frames; ++i)
        loudest = std::fmax (loudest, std::fabs (samples[i]));
    listener.loudest.store (loudest);
    return 0;
}
