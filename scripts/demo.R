# Renders a small built-in spot field, prints a few values and writes it
# as a PNG.  Usage: Rscript scripts/demo.R [output.png]
library(Dorvik)

out <- commandArgs(trailingOnly = TRUE)[1]
if (is.na(out)) out <- "dorvik-demo.png"

set.seed(42)
field <- spots(x = runif(60, 8, 120), y = runif(60, 8, 88),
               fwhm_x = runif(60, 2, 9), fwhm_y = runif(60, 2, 9),
               weight = rexp(60, 1 / 50))
grid <- spot_grid(field, x = seq(0, 128, by = 0.5), y = seq(0, 96, by = 0.5))
print(grid)

cat("\nThe field at the first three spot centres:\n")
print(spot_sum(field, field$x[1:3], field$y[1:3]), digits = 15)

png(out, width = 720, height = 560)
plot(grid, contours = TRUE, main = "60 Gaussian spots on a 257 x 193 grid")
invisible(dev.off())
cat("\nWrote", normalizePath(out), "\n")
