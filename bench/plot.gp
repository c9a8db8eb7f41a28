# Cost of the lookups and of ReadConfiguration against the number of models, from the data
# files report.py writes. Usage: gnuplot -e "data='DIR'; out='FILE.png'" bench/plot.gp
set terminal pngcairo size 1200,480 font "DejaVu Sans,10"
set output out
set multiplot layout 1,2
set grid
set key top left
set logscale x 2
set xtics ("1" 1, "4" 4, "16" 16, "64" 64, "255" 255, "1024" 1024)
set xlabel "models"

set title "GetContext and GetParams (one call)"
set ylabel "ns per call"
set yrange [0:*]
plot data."/models.dat" using 1:2 with linespoints lw 2 pt 7 title "GetContext (lock, map lookup)", \
     data."/models.dat" using 1:3 with linespoints lw 2 pt 5 title "GetParams (record copy)"

set title "ReadConfiguration (one file)"
set ylabel "µs per call"
set logscale y 10
set yrange [*:*]
set key top left
plot data."/readconfig.dat" using 1:($3/1000) with linespoints lw 2 pt 7 title "measured", \
     data."/readconfig.dat" using 1:($3/1000/$1) with linespoints lw 2 pt 5 dt 2 title "per model"
unset multiplot
