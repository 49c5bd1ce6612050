// The process-wide start of the libraries the program talks to the network with (libcurl and,
// beneath it and the mail client's TLS, OpenSSL).
#pragma once

namespace listora {

// Starts them once; every HTTP or IMAP client calls it before its first request. A program whose
// network work runs on threads that may still be ending while the process exits (Qt's pooled
// threads are detached) calls it first thing in main: OpenSSL then keeps its state until the
// process is gone, instead of freeing it from an exit handler while such a thread frees its own
// share of it.
void StartNetworkLibraries();

}  // namespace listora
