// Luma from the first texture, interleaved U and V from the two channels of the second.
varying vec2 UV;
uniform sampler2D texy;
uniform sampler2D texu;
uniform mat4 convMat;

void main()
{
    float y = texture2D(texy, UV).r;
    vec2 uv = texture2D(texu, UV).rg;
    gl_FragColor = convMat * vec4(y, uv.r, uv.g, 1.0);
}
