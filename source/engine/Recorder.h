// The register track: the chip's settings after each frame update, ten words per frame.
#pragma once

#include "engine/Synth.h"

namespace zoral
{

void recordFrame(Synth& synth);

// Notes that the envelope restarted (EnvShape applied), for the next recorded frame.
void recordEnvelopeRestart(Synth& synth);

} // namespace zoral
