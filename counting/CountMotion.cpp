// What counting needs of the motion subsystem.
#include "counting/CodeCOUNT.h"

#include "motion/CodeMOVE.h"
#include "motion/CodeMOVEFORM.h"
#include "shell/Context.h"

void CountUpdateBeamButtons(Context& c)
{
    MoveUpdateFaraday(c, MoveBeamMoveWindow);
    if (c.ierror) return;
    MoveUpdateFaraday(c, MoveBeamStageMap);
}

void CountMoveSetEnables(Context& c) { MoveSetEnables(c); }
