#pragma once
// The fixed-pitch font of the count displays (8-character columns).
#include <QFont>

QFont CountFixedFont(int pointSize);
