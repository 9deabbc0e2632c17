/*
 * Declares the two parameter tables, the look-ups by name and the conversion from a stored step to
 * a working value.
 */
#pragma once

#include <cstdint>

struct EngineParamInfo
{
    const char* name;
    float min;
    float max;
    // An exponential row needs a min above 0, or it is converted as linear.
    int32_t curve; // 1 exponential, anything else linear
    int32_t defaultRaw;
};

struct EngineChoiceInfo
{
    const char* name;
    int32_t optionCount;
    int32_t defaultIndex;
};

constexpr int engineParamCount = 128;
constexpr int engineChoiceCount = 21;
constexpr int engineRawMax = 127;

extern const EngineParamInfo engineParamTable[engineParamCount];
extern const EngineChoiceInfo engineChoiceTable[engineChoiceCount];

int32_t engineFindParameter (const char* name);
int32_t engineFindChoiceParameter (const char* name);
float engineRawToValue (int32_t index, int32_t raw);
