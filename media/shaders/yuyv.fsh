// One texel carries Y0 U Y1 V of two neighbouring pixels; the pixel's column parity picks
// its luma.
varying vec2 UV;
uniform sampler2D texy;
uniform vec2 dim;
uniform mat4 convMat;

void main()
{
    vec4 texel = texture2D(texy, UV);
    float column = floor(UV.x * dim.x);
    float luma = mod(column, 2.0) < 0.5 ? texel.r : texel.b;
    gl_FragColor = convMat * vec4(luma, texel.g, texel.a, 1.0);
}
