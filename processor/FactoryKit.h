#pragma once

#include <cstdint>
#include <utility>
#include <vector>

// Where the current sound settings came from. Stored as an integer.
enum class KitSource : int32_t
{
    factory = 0,
    user = 1,
    custom = 2
};

const char* kitSourceText (KitSource source);

// A built-in kit: only the parameters that differ from their defaults, in their own units.
struct FactoryKit
{
    const char* name;
    std::vector<std::pair<const char*, float>> values;
};

// The five built-in kits, in the order the page lists and steps them; built on first use.
const std::vector<FactoryKit>& factoryKitTable();
