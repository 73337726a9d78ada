// What jsdom lacks for the component library's layout code. Imported first
// by the tests that render the whole page, before the library loads.
window.ResizeObserver = class {
  observe() {}
  unobserve() {}
  disconnect() {}
};
window.matchMedia = () => ({ matches: false, addListener() {}, removeListener() {}, addEventListener() {}, removeEventListener() {} });
// jsdom answers a pseudo-element's style with an error; the library only asks
// for scroll bars' sizes, which the element's own style serves.
const computed = window.getComputedStyle;
window.getComputedStyle = (element) => computed(element);
