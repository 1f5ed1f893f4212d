// The message table and the filling of its arguments.
#include "max/SimulatorMessages.h"

#include <max/inode.h>
#include "max/PostSimulatorMessage.h"

namespace {

// Keeps the message texts as constant rows and turns one into a finished post. An id and a variant
// pick the row, its text is copied with the placeholders replaced, and the result is posted with
// the row's own id and type. Nothing is stored between calls. Rows that share an id are told apart
// only by their order here, so swapping the two rows of id 7 would swap their variants.
const SimulatorMessage kMessages[] = {
    {1, 1,
     "%s: To get better results with Volumetric Geometry mode rendering,\nyou may need to increase the Max "
     "transparency levels of Lumo to about %d."},
    {3, 1,
     "%s: There is no Grid Velocity channel in the cache, Motion Blur in the container will be disabled for this "
     "frame!\nPlease enable Grid Velocity export from the Output rollout and simulate again before rendering."},
    {7, 1,
     "The following particle systems must be simulated with an 'ID' channel or their playback will be "
     "choppy:\n    "},
    {7, 1,
     "The following particle systems must be simulated with an 'Age' channel or their playback will be "
     "choppy:\n    "},
    {9, 1,
     "%s: Using the Progressive sampler with the Volume Light Cache will slow down the rendering "
     "considerably.\nThe Volume Light Cache will not be used for this render."},
    {10, 1,
     "The Render Cutter Geometry has open edges! This may lead to rendering artifacts.\nYou can use 'Edit "
     "Geometry->Select Open Edges' to view them."},
    {11, 2,
     "Field3D cache read failed! If the cache was exported from SolvaneFX, make sure that it uses gzip "
     "compression!"},
    {14, 2,
     "The grid size of the imported file is too big and data was downsampled to lower the voxel count!\nPlease "
     "reduce the number of voxels below 2'147'483'647 if you want to avoid this!"},
    {15, 1,
     "%s: Rendering in GI mode without using the %s Fire Lights will produce incorrect illumination unless you "
     "turn off 'Max ray intens' in Lumo."},
    {22, 1,
     "%s: The 'Fully Visible' Fire Opacity Mode will not work correctly with Probabilistic Shading\nFalling back "
     "to 'Use Smoke Opacity' for this render."},
    {24, 2, "Field3D cache read failed! Not enough memory!"},
    {25, 2, "OpenVDB cache read failed! Not enough memory!"},
    {32, 1,
     "The frame sequence must be simulated with Grid Velocity or playback with Velocity Frame Blend will be "
     "choppy!"},
    {34, 1,
     "The input .kel file is damaged, incomplete or in unsupported file format!\nIf the file was saved by "
     "Solvane FX 2.2 or older, please simulate the scene again, but note that the results may differ."},
    {35, 1, "The 'Create Fire Lights' option is not supported for instanced 'Simulator' nodes"},
    {36, 1, "Using 'Volume Light Cache' on many instanced volumes will consume a large amount of RAM per each instance"},
    {37, 1,
     "Having 'Optimize Big Volumetric Grids' enabled on large number of instanced 'Simulator' nodes will consume a "
     "large amount of RAM per each instance"},
    {39, 1,
     "To get better results with Volumetric mode rendering for many instances,\nyou may need to increase the Max "
     "transparency levels of Lumo above %d."},
    {40, 2, "KEL cache read failed! Not enough memory!"},
};

}  // namespace

// The variant is counted down only on rows whose id matches, because && skips the decrement
// otherwise. For id 7 and variant 1, the first such row lowers variant to 0 and the second is
// returned. A variant past the last row of the id gives null.
const SimulatorMessage* findSimulatorMessage(int id, int variant) {
  for (const SimulatorMessage& m : kMessages)
    if (m.id == id && variant-- == 0) return &m;
  return nullptr;
}

SOLUtils::SolString formatSimulatorMessage(const SimulatorMessage& message, INode* node, int number,
                                           const char* extra) {
  SOLUtils::SolString name(node ? node->GetName() : nullptr);
  SOLUtils::SolString out;
  int strings = 0;
  // The text is scanned by hand and not given to printf, so a percent sign in the node's name is
  // copied as it is. At the last character p[1] is the terminating zero, which matches neither
  // letter.
  for (const char* p = message.text; *p; ++p) {
    if (p[0] == '%' && p[1] == 's') {
      // In row 15 the first "%s" becomes the node's name and the second "SolvaneFX".
      out += strings++ == 0 ? name.text() : "SolvaneFX";
      ++p;
    } else if (p[0] == '%' && p[1] == 'd') {
      out += SOLUtils::SolString::formatted("%d", number);
      ++p;
    } else {
      out += *p;
    }
  }
  // Appended after the scan, so placeholders inside the extra text are not replaced.
  if (extra) out += extra;
  return out;
}

int postSimulatorMessageById(ISimulatorParams* sim, INode* node, int id, int number, const char* extra,
                             int variant) {
  const SimulatorMessage* m = findSimulatorMessage(id, variant);
  // An unknown id leaves before any text is built or posted.
  if (!m) return 2;
  SOLUtils::SolString text = formatSimulatorMessage(*m, node, number, extra);
  // The post gets a pointer into the local string, which is destroyed when this function returns.
  return postSimulatorMessage(sim, text.text(), m->id, m->type, nullptr, nullptr);
}
