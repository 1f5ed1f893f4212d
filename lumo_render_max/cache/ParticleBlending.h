// Particle systems of a blended frame, made from the namesake systems of the earlier and the
// later frame: by ID (matched particles move between their positions, the others fade and
// move along their velocity) or by selection (a weight-driven subset of each side). Both pick
// per particle with a hash of its ID, so a particle chooses alike at every weight.
#pragma once
#include <cstdint>

#include "cache/FrameLoadResult.h"

class SolvaneFrameData;
class SolvaneFramePartSys;

// Result codes of the particle step.
enum ParticleBlendCodes {
  ParticleBlendOk = 6,         // no remark
  ParticleBlendMissingId = 3,  // some systems lacked the ID channel (named in the message)
};

// The hash of a particle ID, in [0, 1].
float particleIdHash(int64_t id);

// Names c after a and sets its count to 0, then decides whether a and b can be blended: when
// either has particles but no channel bits, c gets the mean count and no channels (false);
// when each is empty or has the channel idChannel, true; otherwise out's code becomes
// missingCode, a's name is appended to its message (after ", ") and c stays empty (false).
bool prepareBlendedSystem(SolvaneFramePartSys* a, SolvaneFramePartSys* b, SolvaneFramePartSys* c,
                          int idChannel, int missingCode, FrameLoadResult* out);

// Appends to C one blended system per system of A that has a namesake in B. w is B's weight;
// a cell of C lies on cell + offsetA of A and cell + offsetB of B. out gets code 6 or 3.
void blendParticlesById(FrameLoadResult* out, SolvaneFrameData* A, SolvaneFrameData* B,
                        SolvaneFrameData* C, float w, const int offsetA[3], const int offsetB[3]);
// The same by selection: A's particles with w < hash, then B's with w >= hash; positions are
// remapped into C's grid when A's and B's transforms differ.
void blendParticlesBySelection(FrameLoadResult* out, SolvaneFrameData* A, SolvaneFrameData* B,
                               SolvaneFrameData* C, float w);
