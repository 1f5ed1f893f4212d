// deleteOwned: the delete of an owned object through its pointer slot.
#pragma once

// Deletes *p through its virtual destructor and clears the slot; nothing for a null object.
template <class T>
void deleteOwned(T** p) {
  if (!p || !*p) return;
  T* owned = *p;
  *p = nullptr;
  delete owned;
}
