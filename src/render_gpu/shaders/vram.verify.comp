#version 450
// Fills the tested buffer: word i becomes (i * 2654435761) XOR phase, wrapping at 32 bits.
// Each row of 512 workgroups of 64 invocations covers 32768 words; the dispatch has one row
// per 32768 words of the buffer.

layout(local_size_x = 64, local_size_y = 1, local_size_z = 1) in;

layout(set = 0, binding = 0, std430) buffer Words {
  uint words[];
};

layout(set = 0, binding = 1, std140) uniform Params {
  uint phase;
  uint turns;
  uint words;
  uint reserved;
} settings;

void main() {
  uint index = gl_GlobalInvocationID.y * 32768u + gl_GlobalInvocationID.x;
  if (index < settings.words) {
    // The suffix matters: without it glslang wraps the constant to a signed int silently.
    words[index] = (index * 2654435761u) ^ settings.phase;
  }
}
