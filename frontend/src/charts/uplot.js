// The chart library, loaded only through this module so that the language
// fix below runs before the library's own start-up.
//
// The library builds a number formatter for navigator.language when it loads.
// A web view started under the C locale (LANG=C.UTF-8, common on servers and
// in containers) reports the language "C", which is no language tag: the
// formatter throws and the whole page fails to start. In that one case the
// page's language becomes the neutral "en-US".
import './languageTag';
import uPlot from 'uplot';
import 'uplot/dist/uPlot.min.css';

export default uPlot;
