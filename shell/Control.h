#pragma once
// State of the control socket (one member of Context): the local socket through
// which another program of the user drives the running program
// (shell/CodeCONTROL.h).
#include <QString>

class ControlServer;

struct ControlState {
    ControlServer* server = nullptr;  // owned; ended by ControlStop or with the context
    ControlServer* ending = nullptr;  // closed by ControlStop, deleted when the event loop next runs
    QString path;                     // the socket's path while it serves
    QString programPath;              // the program a preflight runs (empty: this one)
};
