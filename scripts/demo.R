# Renders a small simulated star field, prints a few values and writes it
# as a PNG.  Usage: Rscript scripts/demo.R [output.png]
library(Dorvik)

out <- commandArgs(trailingOnly = TRUE)[1]
if (is.na(out)) out <- "dorvik-demo.png"

# 400 stars with fluxes over four decades, slightly elliptical images of
# FWHM 1.5 to 3 pixels, on a 200 x 150 pixel frame: each pixel holds the
# flux that falls on it (integrate = TRUE), and contributions below 1e-12
# of a star's peak are dropped (tol).
set.seed(42)
n <- 400
stars <- spots(x = runif(n, -5, 205), y = runif(n, -5, 155),
               fwhm_x = runif(n, 1.5, 3), fwhm_y = runif(n, 1.5, 3),
               weight = 10^runif(n, 1, 5))
frame <- spot_grid(stars, x = 0:199, y = 0:149, integrate = TRUE, tol = 1e-12)
print(frame)

cat("\nThe field sampled at the first three star centres:\n")
print(spot_sum(stars, stars$x[1:3], stars$y[1:3], tol = 1e-12), digits = 15)

# A detector frame: the expected counts over a sky background of 20,
# with Poisson noise.
counts <- frame
counts$z[] <- rpois(length(frame$z), frame$z + 20)

png(out, width = 720, height = 560)
plot(counts, scale = "log", zlim = c(10, max(counts$z)),
     main = "400 stars on a 200 x 150 frame: integrate = TRUE, tol = 1e-12, Poisson noise")
invisible(dev.off())
cat("\nWrote", normalizePath(out), "\n")
