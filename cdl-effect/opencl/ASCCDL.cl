/*
 * ASC CDL grade, one pixel per work-item: for each of R, G, B, v = in * slope + offset; where v > 0 it
 * is raised to the power, and a power of 0 gives 1 for v = 0 too; negative values pass unchanged;
 * then saturation around the Rec. 709 luma.
 * Alpha is copied. Nothing is clamped here: float images keep values outside [0, 1], normalised
 * integer images saturate as OpenCL writes them.
 *
 * This text is stored as a token dictionary and re-assembled with a separator after every token, a
 * line feed after every tenth: it must not depend on line structure (no preprocessor directives, no
 * line comments) and tokens must be separated by white space or be punctuation.
 */

__constant sampler_t kNearest = CLK_NORMALIZED_COORDS_FALSE | CLK_ADDRESS_NONE | CLK_FILTER_NEAREST;

__kernel void ASCCDL(__read_only image2d_t source, __write_only image2d_t output,
                     float slopeR, float slopeG, float slopeB,
                     float offsetR, float offsetG, float offsetB,
                     float powerR, float powerG, float powerB,
                     float saturation, int width, int height)
{
    const int x = get_global_id(0);
    const int y = get_global_id(1);
    /* A work-item outside the window or outside either image writes nothing. */
    if (x >= width || y >= height || x >= get_image_width(source) || y >= get_image_height(source) ||
        x >= get_image_width(output) || y >= get_image_height(output)) {
        return;
    }

    const int2 pos = (int2)(x, y);
    const float4 pixel = read_imagef(source, kNearest, pos);
    const float4 slope = (float4)(slopeR, slopeG, slopeB, 1.0f);
    const float4 offset = (float4)(offsetR, offsetG, offsetB, 0.0f);
    const float4 power = (float4)(powerR, powerG, powerB, 1.0f);

    float4 v = pixel * slope + offset;

    /* The powers are the same for every work-item: a neutral grade skips the transcendental maths,
       and exp2(p * log2(v)) is far cheaper than pow for a positive base. */
    if (powerR != 1.0f || powerG != 1.0f || powerB != 1.0f) {
        const int4 raise = ((v > 0.0f) | ((v == 0.0f) & (power == 0.0f))) & (power != 1.0f);
        /* v to the power 0 is 1 for every v >= 0, +inf included, where 0 * log2(+inf) is NaN. */
        const float4 raised = select(exp2(power * log2(v)), (float4)(1.0f), power == 0.0f);
        v = select(v, raised, raise);
    }

    if (saturation != 1.0f) {
        const float luma = 0.2126f * v.x + 0.7152f * v.y + 0.0722f * v.z;
        v = (float4)(luma, luma, luma, 0.0f) + saturation * (v - (float4)(luma, luma, luma, 0.0f));
    }

    v.w = pixel.w;
    write_imagef(output, pos, v);
}
