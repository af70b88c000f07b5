"""Python renderers of the star field, for bench/scale.R.

    python3 bench/scale-photutils.py STARS PREFIX images|times

STARS holds the doubles x, y, sigma and weight of every star, one array
after the other.  Renders them on the 1024 x 1024 image whose pixel
centres are 0, ..., 1023 on both axes (astropy's convention, and the
grid 0:1023 of bench/scale.R) in three ways, and prints one line
"time NAME SECONDS" for each:

  gaussian2d  astropy Gaussian2D per star, rendered over its bounding box
  prf         photutils IntegratedGaussianPRF per star, over its bounding box
  sources50   photutils make_gaussian_sources_image() of the first 50 stars,
              which evaluates every star on the whole image

With "images" the images are written to PREFIX-NAME.bin as doubles, x
varying fastest, which is the layout of R's z[x, y].
"""
import sys
import time

import numpy as np
from astropy.modeling.models import Gaussian2D
from astropy.table import QTable
from photutils.datasets import make_gaussian_sources_image
from photutils.psf import IntegratedGaussianPRF

stars_file, prefix, mode = sys.argv[1:4]
x, y, sigma, weight = np.fromfile(stars_file, dtype=np.float64).reshape(4, -1)
shape = (1024, 1024)


def gaussian2d():
    image = np.zeros(shape)
    for i in range(len(x)):
        Gaussian2D(amplitude=weight[i] / (2 * np.pi * sigma[i] ** 2),
                   x_mean=x[i], y_mean=y[i], x_stddev=sigma[i],
                   y_stddev=sigma[i]).render(image)
    return image


def prf():
    image = np.zeros(shape)
    for i in range(len(x)):
        IntegratedGaussianPRF(flux=weight[i], x_0=x[i], y_0=y[i],
                              sigma=sigma[i]).render(image)
    return image


def sources50():
    table = QTable()
    table["flux"] = weight[:50]
    table["x_mean"] = x[:50]
    table["y_mean"] = y[:50]
    table["x_stddev"] = sigma[:50]
    table["y_stddev"] = sigma[:50]
    return make_gaussian_sources_image(shape, table)


for name, fun in [("gaussian2d", gaussian2d), ("prf", prf),
                  ("sources50", sources50)]:
    t0 = time.perf_counter()
    image = fun()
    print("time", name, time.perf_counter() - t0, flush=True)
    if mode == "images":
        image.tofile(prefix + "-" + name + ".bin")
