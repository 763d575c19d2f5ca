#version 440
// The glass rim: a thin edge lit from the top left with a softer reflection at the bottom right and a faint
// inner glow; written as premultiplied colour.

layout(location = 0) in vec2 qt_TexCoord0;
layout(location = 0) out vec4 fragColor;

layout(std140, binding = 0) uniform buf {
    mat4 qt_Matrix;
    float qt_Opacity;
    vec2 itemSize;
    float radius;
    float strength;
    vec4 rimColor;
};

void main() {
    vec2 half_ = itemSize / 2.0;
    vec2 p = qt_TexCoord0 * itemSize - half_;
    float r = min(radius, min(half_.x, half_.y));
    vec2 q = abs(p) - half_ + r;
    float d = length(max(q, 0.0)) + min(max(q.x, q.y), 0.0) - r;

    vec2 outward = sign(p) * max(q, 0.0);
    vec2 n = length(outward) < 0.0001 ? vec2(0.0) : outward / length(outward);

    float rim = 1.0 - smoothstep(0.0, 1.1, abs(d + 0.55));
    float glow = d < 0.0 ? exp(d / 7.0) : 0.0;

    vec2 L = normalize(vec2(-0.55, -0.84));
    float key = pow(clamp(dot(n, L), 0.0, 1.0), 2.2);
    float fillLight = pow(clamp(dot(n, -L), 0.0, 1.0), 3.0) * 0.45;
    float light = key + fillLight;

    float alpha = (rim * (0.18 + 0.82 * light) + glow * 0.30 * light) * strength * rimColor.a * qt_Opacity;
    fragColor = vec4(rimColor.rgb * alpha, alpha);
}
