// References between makers and targets: the links kept on both sides, notification of the
// dependents and the record of each notification.
#include <algorithm>
#include "max/ref.h"
#include "max/remap.h"

namespace {
constexpr size_t kNotifyLogLimit = 4096;

template <class T>
void eraseOne(std::vector<T*>& v, T* p) {
  auto it = std::find(v.begin(), v.end(), p);
  if (it != v.end()) v.erase(it);
}
}  // namespace

RefResult ReferenceMaker::NotifyRefChanged(const Interval&, RefTargetHandle, PartID&, RefMessage, BOOL) {
  return REF_SUCCEED;
}

ReferenceMaker::~ReferenceMaker() {
  for (ReferenceTarget* t : linked) eraseOne(t->makers, static_cast<ReferenceMaker*>(this));
}

RefResult ReferenceMaker::ReplaceReference(int which, RefTargetHandle newTarget, BOOL delOld) {
  if (which < 0 || which >= NumRefs()) return REF_FAIL;
  ReferenceTarget* old = GetReference(which);
  if (old == newTarget) return REF_SUCCEED;
  if (old) {
    eraseOne(linked, old);
    if (std::find(linked.begin(), linked.end(), old) == linked.end()) eraseOne(old->makers, this);
  }
  if (newTarget) {
    if (std::find(linked.begin(), linked.end(), newTarget) == linked.end()) newTarget->makers.push_back(this);
    linked.push_back(newTarget);
  }
  SetReference(which, newTarget);
  if (delOld && old && old->makers.empty()) old->DeleteMe();
  return REF_SUCCEED;
}

void ReferenceMaker::DeleteAllRefsFromMe() {
  for (int i = 0, n = NumRefs(); i < n; ++i)
    if (GetReference(i)) ReplaceReference(i, nullptr);
}

void ReferenceMaker::DeleteMe() {
  if (IsRefTarget()) static_cast<ReferenceTarget*>(this)->NotifyTargetDeleted();
  if (IsRefTarget()) static_cast<ReferenceTarget*>(this)->DeleteAllRefsToMe();
  DeleteAllRefsFromMe();
  DeleteThis();
}

ReferenceTarget::~ReferenceTarget() {
  NotifyTargetDeleted();
  DeleteAllRefsToMe();
}

void ReferenceTarget::NotifyTargetDeleted() {
  if (deletedSent) return;
  deletedSent = true;
  // A dependent deleted on the way may take others with it: each one reached is still a
  // dependent at the time.
  const std::vector<ReferenceMaker*> current = makers;
  for (ReferenceMaker* m : current) {
    if (std::find(makers.begin(), makers.end(), m) == makers.end()) continue;
    PartID part = 0;
    if (m->NotifyRefChanged(FOREVER, this, part, REFMSG_TARGET_DELETED, FALSE) == REF_AUTO_DELETE) m->DeleteMe();
  }
}

void ReferenceTarget::BaseClone(ReferenceTarget* from, ReferenceTarget* to, RemapDir& remap) {
  if (from && to && !remap.FindMapping(from)) remap.AddEntry(from, to);
}

void ReferenceTarget::DeleteAllRefsToMe() {
  const std::vector<ReferenceMaker*> current = makers;
  ReferenceMaker* self = this;
  for (ReferenceMaker* m : current) {
    // A maker that is this object is being destroyed: only its links go.
    if (m != self)
      for (int i = 0, n = m->NumRefs(); i < n; ++i)
        if (m->GetReference(i) == this) m->SetReference(i, nullptr);
    m->linked.erase(std::remove(m->linked.begin(), m->linked.end(), this), m->linked.end());
  }
  makers.clear();
}

RefResult ReferenceTarget::NotifyDependents(const Interval& changeInt, PartID partID, RefMessage message,
                                            SClass_ID sclass, BOOL propagate, RefTargetHandle hTarg) {
  if (notified.size() >= kNotifyLogLimit) notified.erase(notified.begin(), notified.begin() + kNotifyLogLimit / 2);
  notified.push_back(maxstub::Notification{changeInt, partID, message, sclass, propagate});
  // A dependent may go away, or others join, while the message travels: each one reached is
  // still a dependent at the time.
  const std::vector<ReferenceMaker*> current = makers;
  for (ReferenceMaker* m : current) {
    if (std::find(makers.begin(), makers.end(), m) == makers.end()) continue;
    if (sclass != NOTIFY_ALL && m->SuperClassID() != sclass) continue;
    PartID part = partID;
    const RefResult r = m->NotifyRefChanged(changeInt, hTarg ? hTarg : this, part, message, propagate);
    if (r == REF_STOP || !propagate || !m->IsRefTarget()) continue;
    static_cast<ReferenceTarget*>(m)->NotifyDependents(changeInt, part, message, sclass, propagate, nullptr);
  }
  return REF_SUCCEED;
}

namespace maxstub {
std::vector<Notification> notifyLog(const ReferenceTarget& target) { return target.notified; }
void clearNotifyLog(ReferenceTarget& target) { target.notified.clear(); }
}  // namespace maxstub
