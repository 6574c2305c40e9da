// The web panel: an HTTPS (or loopback HTTP) server with a WebSocket, on
// libwebsockets' own event loop in one thread. Serves the page, the login
// with the pass phrase, the API and the live panel as changed tiles.
#pragma once

struct works;

constexpr int kWebBodyMax = 1024;                  // bytes of a request body
constexpr int kWebHeaderMax = 4096;                // bytes of a request's headers
constexpr int kWebHeaderPool = 8;                  // connections reading their headers at once
constexpr int kWebFdLimit = 128;                   // descriptors of the thread (connections with the listener)
constexpr int kWebTimeout_s = 5;                   // a phase of a request (headers, body, TLS), at most
constexpr int kWebKeepAlive_s = 15;                // an idle kept-alive connection, at most
constexpr int kWebSockets = 8;                     // live-panel sockets at once
constexpr int kWebTick_us = 100000;                // a socket looks for changes this often (10 a second)
constexpr int kWebTileW = 80, kWebTileH = 48;      // tile of the live panel

// Thread entry: serves web_port until the program stops (WebStop).
void WebThread(works* w);
// Ends the server's wait so its thread can be joined (any thread).
void WebStop();
