#pragma once

// Descriptors 0, 1 and 2 that the starter left closed would go to the first
// files and sockets the service opens (the web port's listening socket as
// standard output, say), and the event log would then write there. Called by
// main before anything is opened: each closed one is opened on /dev/null.
// SIGPIPE is ignored from then on: a write to a pipe or socket whose reader
// has gone returns EPIPE where it happens instead of ending the service.
void PrepareStandardDescriptors();
