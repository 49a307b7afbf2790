// The order of a repaint and a read notification that are due together.
//
// On the platform the client was designed for, a window is repainted only
// when no posted message waits, and a socket's read notification is a posted
// message: a reply that has already arrived is read before the display
// exchange made just after its request is painted. Qt sends its posted events,
// the repaint among them, before it looks at the descriptors, which would put a
// whole repaint between a request and the reading of its reply, and the
// round trip and the clock difference would carry it.
//
// While a descriptor is watched here, a widget's repaint that falls due while
// a datagram waits on it is held back once, until the event loop has delivered
// the read notification, and then made. Holding it only once means a socket
// that is never read, or a flood, delays a repaint by one pass of the loop and
// never starves it.
#pragma once

// Starts and stops watching `descriptor`, a socket with read notifications.
// Needs a QCoreApplication.
void WatchForPaintOrder(int descriptor);
void UnwatchForPaintOrder(int descriptor);
