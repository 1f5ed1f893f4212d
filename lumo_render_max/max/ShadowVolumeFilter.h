// The volumes a shadow ray of a light with an exclusion list goes through: the list's rule per
// volume node, with the list's nodes sorted once when many volumes meet a long list.
// Thread contract: pure function over the caller's array, any thread.
#pragma once

class ExclList;
class VolumeShader;

// Filters volumes[0, count) in place from the last: a volume with a host node stays when
// whether the list affects the node matches the list's shadow-casting bit, otherwise the last
// volume takes its place. Answers the count kept.
int filterVolumesForShadow(VolumeShader** volumes, int count, const ExclList& excl);
