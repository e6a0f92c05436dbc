#pragma once

// Fixed when the program is built; shown only in the start-up line.
extern const char* const buildVersion;
extern const char* const buildDate;
