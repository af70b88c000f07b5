// Spots at a list of points, in steps of bounded work.  Included once, by
// Dorvik.cpp.
#ifndef DORVIK_POINT_JOB_H
#define DORVIK_POINT_JOB_H

#include "spot_math.h"

namespace dvk {

// Points are taken in blocks that stay in cache while every spot visits
// them.  Each point still adds the spots in index order, and what a point
// gets does not depend on its block, so the blocks change no bit.
constexpr int POINT_BLOCK = 4096;

struct PointJob {
    int n_spots;
    const double *spot_x, *spot_y, *fwhm_x, *fwhm_y, *weight;
    int n_points;
    const double *point_x, *point_y;
    double cut;
    double *result;
    int block;  // first point of the block in progress
    int spot;   // next spot for that block
};

inline void point_job_init(PointJob *job)
{
    job->block = 0;
    job->spot = 0;
}

// Runs the job for about budget point-spot pairs.  Returns true when it is
// done.
inline bool point_job_step(PointJob *job, long budget)
{
    const int m = job->n_spots;
    long work = 0;
    while (job->block < job->n_points) {
        const int i = job->block;
        const int len = job->n_points - i < POINT_BLOCK ? job->n_points - i : POINT_BLOCK;
        const long room = budget - work > len ? (budget - work) / len : 1;
        const int end = m - job->spot < room ? m : job->spot + static_cast<int>(room);
        for (int j = job->spot; j < end; ++j)
            add_spot_points(len, job->point_x + i, job->point_y + i, job->spot_x[j],
                            job->spot_y[j], job->fwhm_x[j], job->fwhm_y[j],
                            job->weight[j], job->cut, job->result + i);
        work += 16 + static_cast<long>(len) * (end - job->spot);
        job->spot = end;
        if (job->spot >= m) {
            job->block = i + len;
            job->spot = 0;
        }
        if (work >= budget) break;
    }
    return job->block >= job->n_points;
}

}  // namespace dvk

#endif
