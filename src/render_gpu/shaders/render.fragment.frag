#version 450
// Ray-traces a lit unit sphere seen from (0, 0, 3) and writes a per-pixel tag in the fourth
// channel, so that the processor can tell a complete, fresh frame from a stale or partial one.
// The target is rgba8uint: the output must be an unsigned vector, a float output would be
// converted and saturated.

layout(set = 0, binding = 0, std140) uniform Params {
  uint phase;
  uint turns;
  uint words;
  uint reserved;
} settings;

layout(location = 0) out uvec4 colour;

void main() {
  vec2 p = gl_FragCoord.xy;
  vec2 uv = (p / 512.0) * 2.0 - 1.0;
  vec3 ray = normalize(vec3(uv.x, uv.y, -1.8));
  vec3 origin = vec3(0.0, 0.0, 3.0);
  float projection = dot(ray, origin);
  float hit = projection * projection - dot(origin, origin) + 1.0;
  vec3 rgb = vec3(8.0, 17.0, 31.0);
  if (hit >= 0.0) {
    vec3 normal = normalize(origin + ray * (-projection - sqrt(hit)));
    float light_sum = 0.0;
    for (uint i = 0u; i < settings.turns; ++i) {
      float angle = float(i) * 0.138 + float(settings.phase % 4096u) * 0.06;
      vec3 light = normalize(vec3(sin(angle), cos(angle) * 0.5, 0.8));
      light_sum += pow(max(dot(normal, light), 0.0), 2.0);
    }
    rgb = vec3(20.0, 55.0, 104.0) + (light_sum / float(settings.turns)) * vec3(92.0, 116.0, 132.0);
  }
  uint tag = (uint(p.x) ^ uint(p.y) ^ settings.phase) & 255u;
  colour = uvec4(uint(rgb.r), uint(rgb.g), uint(rgb.b), tag);
}
