// The change responses: the filter's step rows and the B-spline tables of what one level change
// adds to the output (ChangeResponses.h).
#include "chip/ChangeResponses.h"

#include "chip/OutputStage.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace zoral
{

namespace
{
constexpr int firTaps = 191;
} // namespace

double tapAtAge(int age)
{
    const int distance = age > 96 ? age - 96 : 96 - age;
    return age <= 0 || distance > 95 ? 0.0 : firCoefficients[distance];
}

const FilterRows filterRows = []
{
    FilterRows rows{};
    double reached[firTaps + 1];
    reached[0] = 0.0;
    for (int age = 1; age <= firTaps; ++age)
        reached[age] = reached[age - 1] + tapAtAge(age);
    rows.gain = reached[firTaps];
    for (int g = 0; g < changeReachSubs; ++g)
        for (int k = 0; k < changeReach; ++k)
        {
            const int age = 8 * k + 7 - g;
            rows.reach[g][k] = age < 0 ? -rows.gain : reached[std::min(age, firTaps)] - rows.gain;
        }
    return rows;
}();

double changeWeight(double x)
{
    if (x < 1.0)
        return 0.25 * x * x;
    if (x < 2.0)
        return 0.25 + 0.5 * (x - 1.0);
    if (x < 3.0)
        return 1.0 - 0.25 * (3.0 - x) * (3.0 - x);
    return 1.0;
}

namespace
{

// The interpolation weight's pieces as polynomials in t: piece k holds for x in [k, k + 1).
// Coefficients of t^0, t^1, t^2 of the weight's piece k at x = t + offset.
void weightPolynomial(int k, double offset, double coefficient[3])
{
    switch (k)
    {
        case 0:
            coefficient[0] = 0.25 * offset * offset;
            coefficient[1] = 0.5 * offset;
            coefficient[2] = 0.25;
            break;
        case 1:
            coefficient[0] = 0.25 + 0.5 * (offset - 1.0);
            coefficient[1] = 0.5;
            coefficient[2] = 0.0;
            break;
        case 2:
        {
            const double a = 3.0 - offset;
            coefficient[0] = 1.0 - 0.25 * a * a;
            coefficient[1] = 0.5 * a;
            coefficient[2] = -0.25;
            break;
        }
        default:
            coefficient[0] = 1.0;
            coefficient[1] = 0.0;
            coefficient[2] = 0.0;
            break;
    }
}

// The response of a unit change on sub-sample q at phases t in [low, high), where each weight
// keeps its piece, as a quadratic in t: rows[c] holds the coefficients of t^c.
void pieceResponse(double stepSize, int q, double low, double high, double (&rows)[3][changeReach])
{
    const double middle = 0.5 * (low + high);
    for (auto& row : rows)
        for (double& value : row)
            value = 0.0;
    double before[3] = {0.0, 0.0, 0.0};
    for (int m = 0; q + m < changeReachSubs; ++m)
    {
        const double offset = m * stepSize;
        const int k = std::min(3, static_cast<int>(middle + offset));
        double now[3];
        weightPolynomial(k, offset, now);
        for (int c = 0; c < 3; ++c)
            for (int r = 0; r < changeReach; ++r)
                rows[c][r] += (now[c] - before[c]) * filterRows.reach[q + m][r];
        for (int c = 0; c < 3; ++c)
            before[c] = now[c];
        if (k == 3)
            break;
    }
}

} // namespace

void buildChangeResponses(ChangeResponses& responses, double stepSize)
{
    std::memset(&responses, 0, sizeof(ChangeResponses));
    responses.stepSize = stepSize;
    // Knot j + 1 is passed by the sub-sample m with m stepSize < j + 1 <= (m + 1) stepSize,
    // at phase j + 1 - m stepSize.
    for (int j = 0; j < 3; ++j)
    {
        const double m = std::ceil((j + 1) / stepSize) - 1.0;
        responses.knots[j] = (j + 1) - m * stepSize;
    }
    std::sort(responses.knots, responses.knots + 3);
    // Knot n of the spline (any n, beyond the host sample too) in the t of sub-sample q: the
    // spline's intervals run in ascending y, so each sub-sample's pieces come in descending t.
    const double descending[4] = {stepSize, responses.knots[2], responses.knots[1],
                                  responses.knots[0]};
    const auto knotAt = [&](int n, int q)
    {
        const int qn = n >= 0 ? n / 4 : -((3 - n) / 4);
        return (q - qn) * stepSize + descending[n - 4 * qn];
    };
    for (int j = 0; j < 32; ++j)
    {
        const int q = j / 4;
        ChangeInterval& in = responses.intervals[j];
        in.high = knotAt(j, q);
        in.low = knotAt(j + 1, q);
        const double width = in.high - in.low;
        if (width > 0.0)
        {
            in.lowScale = 1.0 / ((knotAt(j - 1, q) - in.low) * width);
            in.highScale = 1.0 / ((in.high - knotAt(j + 2, q)) * width);
        }
    }
    // Row i + 2 is the i-th B-spline's coefficient: the blossom of the response's quadratic on
    // any interval where that B-spline is nonzero, at the B-spline's two inner knots. The widest
    // such interval is taken; a row without one is never weighted.
    for (int i = -2; i < 32; ++i)
    {
        int from = -1;
        double widest = 0.0;
        for (int j = std::max(0, i); j <= std::min(31, i + 2); ++j)
        {
            const double width = responses.intervals[j].high - responses.intervals[j].low;
            if (width > widest)
            {
                widest = width;
                from = j;
            }
        }
        if (from < 0)
            continue;
        const int q = from / 4;
        double piece[3][changeReach];
        pieceResponse(stepSize, q, responses.intervals[from].low, responses.intervals[from].high,
                      piece);
        const double u = knotAt(i + 1, q);
        const double v = knotAt(i + 2, q);
        const double mean = 0.5 * (u + v);
        const double product = u * v;
        for (int r = 0; r < changeReach; ++r)
            responses.rows[i + 2][r] = piece[0][r] + piece[1][r] * mean + piece[2][r] * product;
    }
}

} // namespace zoral
