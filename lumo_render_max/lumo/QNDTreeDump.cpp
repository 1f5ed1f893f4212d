// The level-by-level OBJ dump of the volume instance tree: one file per level with the boxes
// of that level's children, level 0 holding the box of everything.
#include "QNDTree.h"

#include <cstdio>
#include <cstring>

#include <sol_alloc.h>

#include <Log.h>
#include <ObjMesh.h>
#include <SolAlloc.h>

// The root is pushed as level 1 and its children's boxes go to level 2, so mesh 1 gets no box.
// Leaves add a box but are not pushed; a root that is a leaf yields level 0 alone.
void QNDTree::dumpLevelsObj(const char* prefix) {
  if (!prefix) return;
  const int levels = (depth < 0 ? 0 : depth) + 5;
  ObjMesh** meshes = nullptr;
  if (!SOLUtils::newArray(meshes, uint64_t(levels))) {
    logMessage("[ERROR] QNDTree: no memory for the OBJ dump\n");
    return;
  }
  bool ok = true;
  for (int i = 0; i < levels; ++i) {
    // Each slot is set to null even after an allocation has failed, because the cleanup deletes
    // all of them.
    meshes[i] = nullptr;
    ok = ok && SOLUtils::newObject(meshes[i]);
  }
  int highest = 0;
  struct Item {
    uint64_t ref;
    int level;
  };
  SOLUtils::SolArray<Item> stack;
  if (ok) {
    meshes[0]->addBox(totalBox);
    if (qndNode(root)) ok = stack.appendItem(Item{root, 1});
  }
  while (ok && stack.count > 0) {
    const Item it = stack.items[stack.count - 1];
    stack.setSize(stack.count - 1);
    const QNDNode* node = qndNode(it.ref);
    const int next = it.level + 1;
    // Keeps the mesh index in range should the tree be deeper than its recorded depth.
    if (next >= levels) continue;
    for (int c = 0; c < 2 && ok; ++c) {
      if (qndIsEmpty(node->child[c])) continue;
      meshes[next]->addBox(node->box[c]);
      if (next > highest) highest = next;
      if (qndNode(node->child[c])) ok = stack.appendItem(Item{node->child[c], next});
    }
  }
  if (!ok) logMessage("[ERROR] QNDTree: no memory for the OBJ dump\n");
  const size_t nameBytes = std::strlen(prefix) + 32;
  // After a failure the name stays null, which skips the writing but still runs the cleanup. The
  // 32 extra bytes hold the level number and suffix.
  char* name = ok ? static_cast<char*>(lumalloc(nameBytes)) : nullptr;
  for (int level = 0; name && level <= highest; ++level) {
    std::snprintf(name, nameBytes, "%s_%d.obj", prefix, level);
    FILE* f = std::fopen(name, "w");
    if (!f) {
      logMessage("[ERROR] QNDTree: cannot write %s\n", name);
      // A file that cannot be opened costs only its own level.
      continue;
    }
    meshes[level]->write(f);
    std::fclose(f);
  }
  lufree(name);
  for (int i = 0; i < levels; ++i) delete meshes[i];
  delete[] meshes;
}
