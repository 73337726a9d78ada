// The standard streams at process start.
#pragma once

namespace app {

// Makes sure descriptors 0, 1 and 2 are open, on /dev/null where they are
// closed. Must run before anything opens a file: a file opened while one of
// them is closed would take its number, and whatever is written to that
// stream would land in the file (a log copied to standard output would be
// written twice).
void OpenStandardStreams();

}  // namespace app
