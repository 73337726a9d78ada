export const bigFigureStyle = { fontSize: 30 };

// A label followed by a figure in 30 px type, as the view cards show them.
export default function BigFigure({ label, value }) {
  return (
    <>
      {label}
      <span style={bigFigureStyle}>{value}</span>
    </>
  );
}
