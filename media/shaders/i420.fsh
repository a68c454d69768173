varying vec2 UV;
uniform sampler2D texy;
uniform sampler2D texu;
uniform sampler2D texv;
uniform mat4 convMat;

void main()
{
    float y = texture2D(texy, UV).r;
    float u = texture2D(texu, UV).r;
    float v = texture2D(texv, UV).r;
    gl_FragColor = convMat * vec4(y, u, v, 1.0);
}
