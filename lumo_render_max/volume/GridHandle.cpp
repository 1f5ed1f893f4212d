// Freeing a holder's cells: dense storage here, sparse channels through volgate.
#include "GridHandle.h"

#include "cache/VolgateForwarding.h"

template <class Cell>
void GridHolder<Cell>::freeData() {
  if (kind != 0) {
    if (sparseGrid) {
      DeleteVDBgridData(sparseGrid, sparseSlot);
      sparseGrid = nullptr;
    }
    sparseSlot = 0;
  } else {
    values.clearAndFree();
  }
  min = gridNoRangeMin(Cell());
  max = gridNoRangeMax(Cell());
}

template struct GridHolder<float>;
template struct GridHolder<LumoUtils::Color>;
