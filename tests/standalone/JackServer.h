#pragma once

// A private JACK server on the dummy driver, under a name of its own so that parallel tests
// and anyone else's server never meet; and a client of it that listens to one port.
#include <sys/types.h>

#include <atomic>
#include <string>
#include <vector>

typedef struct _jack_client jack_client_t;
typedef struct _jack_port jack_port_t;

class JackServer
{
public:
    JackServer();
    ~JackServer();

    bool running() const { return ready; }

    // The value for JACK_DEFAULT_SERVER.
    const std::string& name() const { return serverName; }

    // Ends the server as a crash or its user would, while its clients still run.
    void stop();

    JackServer (const JackServer&) = delete;
    JackServer& operator= (const JackServer&) = delete;

private:
    pid_t pid = -1;
    std::string serverName;
    bool ready = false;
};

class JackListener
{
public:
    // Connects the given output port to an input of its own and keeps the peak it hears.
    JackListener (const JackServer& server, const std::string& source);
    ~JackListener();

    bool connected() const { return isConnected; }
    float peak() const { return loudest.load(); }

    // The server's ports whose names match the pattern, and the ports one is connected to.
    std::vector<std::string> ports (const std::string& pattern) const;
    std::vector<std::string> connections (const std::string& port) const;

    JackListener (const JackListener&) = delete;
    JackListener& operator= (const JackListener&) = delete;

private:
    static int process (unsigned int frames, void* self);

    jack_client_t* client = nullptr;
    jack_port_t* input = nullptr;
    bool isConnected = false;
    std::atomic<float> loudest { 0.0f };
};
