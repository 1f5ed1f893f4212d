// The render switches and multipliers that a scene node carries for the renderer: its camera
// and shadow visibility and its user properties ("key = value" lines) for global illumination,
// caustics and visibility in reflections, refractions and GI.
// Thread contract: the thread that prepares rendering; the parser from any thread (it reads
// numbers under no locale).
#pragma once
#include <max/inode.h>

class VolumeShader;

// The float after the first '=' of the line where key first occurs in buffer (UTF-8; ','
// read as '.'). False when the key is missing or its line has no '='; true otherwise, with
// *out unchanged when no number follows.
bool parseUserPropFloat(const char* buffer, const char* key, float* out);

// parseUserPropFloat over the node's user-property buffer; a buffer that does not end with a
// line end first gets "\r\n" appended and written back to the node.
bool getUserPropFloat(INode* node, const MSTR& key, float* out);

// The shader's objectFlags and global illumination and caustics multipliers from the node.
void readNodeProperties(VolumeShader* shader, INode* node);
