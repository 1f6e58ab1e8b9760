#pragma once
// What every loopback stand-in shares: a cpp-httplib server, plain http or
// TLS with a certificate of a CA made at test time (test_ca.h), served on
// 127.0.0.1 at a port chosen at run time; and the fault of a connection
// reset under a request, as a server that crashes or a firewall that drops
// the connection gives it.
#include <thread>

#include <httplib.h>

namespace edo::testing {

// Binds the server (an httplib::Server for plain http, or an SSLServer over
// the server certificate and key of a TestCa) to 127.0.0.1 at a free port
// and serves on `thread` until server.stop(). The port, 0 on failure.
//
// Making such a server sets SIGPIPE to be ignored in the whole process (the
// library does that in its constructor). A program that a test starts from
// that process would inherit it and never show what a broken connection
// does to it: the test restores the default in the child before it runs the
// program, as a shell would.
int serveOnLoopback(httplib::Server& server, std::thread& thread);

// Resets the TCP connection from the server's port `localPort` to the
// client's port `remotePort` (a request's local_port and remote_port): the
// bytes written to it so far reach the client first (for up to two
// seconds), then an RST goes out, and the client's next read or write fails
// with ECONNRESET or EPIPE. The connection's descriptor stays the library's
// to close. False when no such connection is open in this process.
bool resetConnection(int localPort, int remotePort);

} // namespace edo::testing
