#version 440
// The Hive comb: hexagon cell lines that fade with distance from the origin, breathe, and carry a pulse ring
// outward; written as premultiplied colour.

layout(location = 0) in vec2 qt_TexCoord0;
layout(location = 0) out vec4 fragColor;

layout(std140, binding = 0) uniform buf {
    mat4 qt_Matrix;
    float qt_Opacity;
    vec2 itemSize;
    vec2 origin;
    float time;
    float reveal;
    float cell;
    float pulse;
    float strength;
    float breathPeriod;
    float pulsePeriod;
    float corner;
    float reach;
    float pulseReach;
    vec4 lineColor;
    vec4 glowColor;
};

const float SQRT3 = 1.7320508;
const float TAU = 6.2831853;

float hash(vec2 v) {
    return fract(sin(dot(v, vec2(127.1, 311.7))) * 43758.5453);
}

float hexDist(vec2 h) {
    vec2 a = abs(h);
    return max(dot(a, vec2(0.5, SQRT3 / 2.0)), a.x);
}

// The nearer of the two lattices' candidate centres: .xy the offset from it, .zw the cell's identity.
vec4 hexCoords(vec2 p) {
    vec2 r = vec2(1.0, SQRT3);
    vec2 a = mod(p, r) - r * 0.5;
    vec2 b = mod(p - r * 0.5, r) - r * 0.5;
    vec2 ca = p - a;
    vec2 cb = p - b;
    if (dot(a, a) < dot(b, b))
        return vec4(a, ca / r);
    return vec4(b, cb / r);
}

void main() {
    vec2 px = qt_TexCoord0 * itemSize;
    float d = distance(px, origin);
    float far = length(itemSize);

    vec4 hc = hexCoords((px - origin) / cell);
    float edge = 0.5 - hexDist(hc.xy);
    float lineWidth = 1.5 / cell;
    float line = 1.0 - smoothstep(0.0, lineWidth, edge);

    float grown = 1.0 - smoothstep(reveal - 90.0, reveal, d);
    float falloff = exp(-d / (far * reach));
    float breathe = 0.78 + 0.22 * sin(TAU * time / breathPeriod) * pulse;

    float t = fract(time / pulsePeriod);
    float ringRadius = t * far * pulseReach;
    float ringArg = (d - ringRadius) / 70.0;
    float ring = exp(-ringArg * ringArg) * (1.0 - t) * pulse;

    float shade = 0.75 + 0.5 * hash(hc.zw);
    float lineA = line * grown * falloff * breathe * shade * 1.6 + line * grown * ring * 1.8;
    float fillA = grown * ring * 0.08 * shade;
    float glowA = exp(-d / 150.0) * breathe * 0.32 * grown;

    vec3 colour = lineColor.rgb * lineA * lineColor.a + glowColor.rgb * (glowA + fillA) * glowColor.a;
    float alpha = clamp(lineA * lineColor.a + (glowA + fillA) * glowColor.a, 0.0, 1.0);

    float inside = 1.0;
    if (corner > 0.0) {
        vec2 q = abs(px - itemSize / 2.0) - (itemSize / 2.0 - corner);
        float sd = length(max(q, 0.0)) + min(max(q.x, q.y), 0.0) - corner;
        inside = 1.0 - smoothstep(-0.75, 0.75, sd);
    }
    float k = strength * qt_Opacity * inside;
    fragColor = vec4(colour * k, alpha * k);
}
