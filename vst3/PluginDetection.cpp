// Compiled into the VST3 plug-in only: a host process never has the standalone holder.
#include "processor/VornProcessor.h"

bool isStandaloneApplication()
{
    return false;
}
