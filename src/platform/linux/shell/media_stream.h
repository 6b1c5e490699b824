#pragma once
// File bodies of the local media scheme: read in bounded pieces, never on
// the window's loop, and never past what the headers promised.
#include <gio/gio.h>
#include <libsoup/soup.h>

#include "shell/local_media.h"

namespace zvk::gtk {

// A stream of exactly the part's bytes for the web view, buffered a piece at
// a time and read on GIO's worker threads. A file that ends before the part
// does is a read error, not an early end.
GInputStream* media_part_stream_new(LocalMediaPart part);

// Sends the part as the body of a paused loopback reply whose status and
// headers, Content-Length included, are already set. On the media server's
// own thread, never the window's loop: reads a bounded number of pieces
// ahead of the socket there. A file that ends early drops the connection, so
// the client sees a cut reply rather than other bytes. Keeps what it uses
// until the reply ends, also when the client leaves first.
void stream_media_part(SoupServerMessage* msg, LocalMediaPart part);

}  // namespace zvk::gtk
