// kervale status: the state of the log server of this machine root.
#pragma once

int statusCommand(int argc, char** argv);
