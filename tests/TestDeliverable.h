#pragma once

// Tests decide which deliverable the processor believes it runs in.
extern bool testRunsAsStandalone;
