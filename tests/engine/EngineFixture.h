/*
 * Gives each test its own engine record: calloc zeroes the block, engineInit sets it up and the
 * destructor frees it. Copying is deleted because two holders of one pointer would free it twice.
 */
#pragma once

#include "engine/Engine.h"

#include <cstdlib>
#include <cstring>
#include <memory>

// A zero-filled, initialised engine record, as the processor allocates it.
struct EngineHolder
{
    explicit EngineHolder (float sampleRate = engineSampleRate)
        : state (static_cast<EngineState*> (std::calloc (1, sizeof (EngineState))))
    {
        engineInit (*state, sampleRate);
    }

    ~EngineHolder() { std::free (state); }

    EngineHolder (const EngineHolder&) = delete;
    EngineHolder& operator= (const EngineHolder&) = delete;

    EngineState& operator*() { return *state; }
    EngineState* operator->() { return state; }

    // A byte copy for comparing whole records.
    std::unique_ptr<unsigned char[]> snapshot() const
    {
        std::unique_ptr<unsigned char[]> copy (new unsigned char[sizeof (EngineState)]);
        std::memcpy (copy.get(), state, sizeof (EngineState));
        return copy;
    }

    bool equals (const std::unique_ptr<unsigned char[]>& copy) const
    {
        // The comparison is bytewise, so padding counts and 0.0f differs from -0.0f, although ==
        // calls them equal.
        return std::memcmp (copy.get(), state, sizeof (EngineState)) == 0;
    }

    EngineState* state;
};
